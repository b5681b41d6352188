# The TextConvert fuzzer, from the engine sources it needs.
set(fuzz_engine_headers char_tables.h char_convert.h kana.h text_convert.h conv_settings.h)
list(TRANSFORM fuzz_engine_headers PREPEND ${PROJECT_SOURCE_DIR}/engine/)
quindarel_fuzzer(fuzz_text_convert
  LABEL engine
  SOURCES
    ${PROJECT_SOURCE_DIR}/tests/engine/fuzz_text_convert.cpp
    ${PROJECT_SOURCE_DIR}/engine/conv_settings.cpp
    ${PROJECT_SOURCE_DIR}/engine/text_convert.cpp
    ${PROJECT_SOURCE_DIR}/engine/char_convert.cpp
    ${PROJECT_SOURCE_DIR}/engine/char_tables.cpp
    ${PROJECT_SOURCE_DIR}/engine/kana.cpp
    ${QUINDAREL_CHAR_MAPS_DATA}
  DEPENDS ${fuzz_engine_headers})
if(TARGET fuzz_text_convert)
  add_dependencies(fuzz_text_convert quindarel_engine)  # the generated character tables
endif()
