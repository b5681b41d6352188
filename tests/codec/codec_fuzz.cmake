# The codec fuzz target twice: as a replay program built with the normal compiler, run over
# the committed inputs that once failed; and, where clang can link libFuzzer, as a fuzzer run
# for a few seconds from those inputs.
set(codec_fuzz_target ${CMAKE_CURRENT_LIST_DIR}/fuzz_codecs.cpp)
get_target_property(codec_library_sources quindarel_codec SOURCES)
# The generated table has a full path already.
list(TRANSFORM codec_library_sources PREPEND ${PROJECT_SOURCE_DIR}/codec/ REGEX "^[^/]")
set(codec_library_headers avx2.h avx2_pack.h codec.h cp932_table.h encoding.h line_codec.h
    line_end.h plain.h scan.h)
list(TRANSFORM codec_library_headers PREPEND ${PROJECT_SOURCE_DIR}/codec/)
set(codec_fuzz_headers ${CMAKE_CURRENT_LIST_DIR}/codec_oracle.h ${codec_library_headers})
set(codec_corpus ${CMAKE_CURRENT_LIST_DIR}/codec_corpus)

add_executable(codec_fuzz_replay ${codec_fuzz_target} ${CMAKE_CURRENT_LIST_DIR}/codec_fuzz_replay.cpp)
target_link_libraries(codec_fuzz_replay PRIVATE quindarel_codec quindarel_warnings)
add_test(NAME codec_fuzz_replay COMMAND codec_fuzz_replay ${codec_corpus})
set_tests_properties(codec_fuzz_replay PROPERTIES LABELS codec TIMEOUT 120)

find_program(QUINDAREL_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
if(NOT QUINDAREL_CLANGXX)
  message(STATUS "clang++ not found: the codec fuzzer is left out")
  return()
endif()
set(codec_probe_dir ${CMAKE_CURRENT_BINARY_DIR}/codec_fuzz_probe)
file(MAKE_DIRECTORY ${codec_probe_dir})
file(WRITE ${codec_probe_dir}/probe.cpp
     "extern \"C\" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n")
execute_process(
  COMMAND ${QUINDAREL_CLANGXX} -fsanitize=fuzzer,address probe.cpp -o probe
  WORKING_DIRECTORY ${codec_probe_dir}
  RESULT_VARIABLE codec_probe_result OUTPUT_QUIET ERROR_QUIET)
if(NOT codec_probe_result EQUAL 0)
  message(STATUS "${QUINDAREL_CLANGXX} cannot link libFuzzer: the codec fuzzer is left out")
  return()
endif()

set(codec_fuzz_sources ${codec_fuzz_target} ${codec_library_sources})
set(codec_fuzz_bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/fuzz_codecs)
# pkg_check_modules gave the same flags as `pkg-config --cflags --libs icu-uc`.
add_custom_command(
  OUTPUT ${codec_fuzz_bin}
  COMMAND ${QUINDAREL_CLANGXX} -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined
          -fno-sanitize-recover=undefined -I${PROJECT_SOURCE_DIR} ${ICU_CFLAGS}
          ${codec_fuzz_sources} ${ICU_LDFLAGS} -o ${codec_fuzz_bin}
  DEPENDS ${codec_fuzz_sources} ${codec_fuzz_headers}
  COMMENT "Building the codec fuzzer with ${QUINDAREL_CLANGXX}"
  VERBATIM)
add_custom_target(fuzz_codecs ALL DEPENDS ${codec_fuzz_bin})
add_dependencies(fuzz_codecs quindarel_codec)

# New inputs go to the build folder; the committed ones are read as seeds.
set(codec_fuzz_corpus ${CMAKE_CURRENT_BINARY_DIR}/codec_fuzz_corpus)
file(MAKE_DIRECTORY ${codec_fuzz_corpus})
add_test(NAME codec_fuzz
         COMMAND ${codec_fuzz_bin} -max_total_time=5 -timeout=10 -rss_limit_mb=2048 -max_len=4096
                 -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/codec_fuzz_ ${codec_fuzz_corpus}
                 ${codec_corpus})
set_tests_properties(codec_fuzz PROPERTIES LABELS codec TIMEOUT 120)
