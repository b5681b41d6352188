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

# The byte path fuzz target twice: as a replay program built with the normal compiler, run
# over the committed inputs; and as a fuzzer run for a few seconds from them.
set(byte_fuzz_target ${CMAKE_CURRENT_LIST_DIR}/fuzz_byte_convert.cpp)
set(byte_fuzz_corpus ${CMAKE_CURRENT_LIST_DIR}/byte_convert_corpus)
add_executable(byte_convert_fuzz_replay ${byte_fuzz_target}
               ${PROJECT_SOURCE_DIR}/tests/fuzz_replay_main.cpp)
target_link_libraries(byte_convert_fuzz_replay PRIVATE quindarel_engine PkgConfig::ICU
                      quindarel_warnings)
add_test(NAME byte_convert_fuzz_replay COMMAND byte_convert_fuzz_replay ${byte_fuzz_corpus})
set_tests_properties(byte_convert_fuzz_replay PROPERTIES LABELS engine TIMEOUT 120)

get_target_property(byte_fuzz_codec_sources quindarel_codec SOURCES)
# The generated table has a full path already.
list(TRANSFORM byte_fuzz_codec_sources PREPEND ${PROJECT_SOURCE_DIR}/codec/ REGEX "^[^/]")
set(byte_fuzz_headers byte_convert.h byte_tables.h char_convert.h char_tables.h conv_settings.h kana.h
    line_stages.h text_convert.h)
list(TRANSFORM byte_fuzz_headers PREPEND ${PROJECT_SOURCE_DIR}/engine/)
quindarel_fuzzer(fuzz_byte_convert
  LABEL engine
  SOURCES
    ${byte_fuzz_target}
    ${PROJECT_SOURCE_DIR}/engine/byte_convert.cpp
    ${PROJECT_SOURCE_DIR}/engine/byte_kernels.cpp
    ${PROJECT_SOURCE_DIR}/engine/byte_map.cpp
    ${PROJECT_SOURCE_DIR}/engine/byte_tables.cpp
    ${PROJECT_SOURCE_DIR}/engine/char_convert.cpp
    ${PROJECT_SOURCE_DIR}/engine/char_tables.cpp
    ${PROJECT_SOURCE_DIR}/engine/conv_settings.cpp
    ${PROJECT_SOURCE_DIR}/engine/line_stages.cpp
    ${PROJECT_SOURCE_DIR}/engine/text_convert.cpp
    ${PROJECT_SOURCE_DIR}/engine/kana.cpp
    ${QUINDAREL_CHAR_MAPS_DATA}
    ${byte_fuzz_codec_sources}
  DEPENDS ${byte_fuzz_headers} ${PROJECT_SOURCE_DIR}/tests/codec/codec_oracle.h
  SEEDS ${byte_fuzz_corpus})
if(TARGET fuzz_byte_convert)
  add_dependencies(fuzz_byte_convert quindarel_engine quindarel_codec)  # the generated tables
endif()
