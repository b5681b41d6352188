# The codec fuzz target twice: as a replay program built with the normal compiler, run over
# the committed inputs that once failed; and as a fuzzer run for a few seconds from them.
set(codec_fuzz_target ${CMAKE_CURRENT_LIST_DIR}/fuzz_codecs.cpp)
get_target_property(codec_library_sources quindarel_codec SOURCES)
# The generated table has a full path already.
list(TRANSFORM codec_library_sources PREPEND ${PROJECT_SOURCE_DIR}/codec/ REGEX "^[^/]")
set(codec_library_headers avx2.h avx2_leads.h avx2_pack.h codec.h cp932_table.h encoding.h jis_set.h jis_table.h line_codec.h
    line_end.h plain.h scan.h)
list(TRANSFORM codec_library_headers PREPEND ${PROJECT_SOURCE_DIR}/codec/)
set(codec_fuzz_headers ${CMAKE_CURRENT_LIST_DIR}/codec_oracle.h ${codec_library_headers})
set(codec_corpus ${CMAKE_CURRENT_LIST_DIR}/codec_corpus)

add_executable(codec_fuzz_replay ${codec_fuzz_target} ${PROJECT_SOURCE_DIR}/tests/fuzz_replay_main.cpp)
target_link_libraries(codec_fuzz_replay PRIVATE quindarel_codec PkgConfig::ICU quindarel_warnings)
add_test(NAME codec_fuzz_replay COMMAND codec_fuzz_replay ${codec_corpus})
set_tests_properties(codec_fuzz_replay PROPERTIES LABELS codec TIMEOUT 120)

quindarel_fuzzer(fuzz_codecs
  LABEL codec
  SOURCES ${codec_fuzz_target} ${codec_library_sources}
  DEPENDS ${codec_fuzz_headers}
  SEEDS ${codec_corpus})
if(TARGET fuzz_codecs)
  add_dependencies(fuzz_codecs quindarel_codec)  # the generated Windows-31J table
endif()
