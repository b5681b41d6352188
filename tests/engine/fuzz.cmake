# The TextConvert fuzzer needs clang's libFuzzer, while the main build uses gcc: it is
# compiled by clang++ directly from the engine sources it needs and run as a short ctest.
# Without a clang++ that can link libFuzzer it is left out.
find_program(QUINDAREL_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
if(NOT QUINDAREL_CLANGXX)
  message(STATUS "clang++ not found: the engine fuzzer is left out")
  return()
endif()

set(fuzz_probe_dir ${CMAKE_CURRENT_BINARY_DIR}/fuzz_probe)
file(MAKE_DIRECTORY ${fuzz_probe_dir})
file(WRITE ${fuzz_probe_dir}/probe.cpp
     "extern \"C\" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n")
execute_process(
  COMMAND ${QUINDAREL_CLANGXX} -fsanitize=fuzzer,address probe.cpp -o probe
  WORKING_DIRECTORY ${fuzz_probe_dir}
  RESULT_VARIABLE fuzz_probe_result OUTPUT_QUIET ERROR_QUIET)
if(NOT fuzz_probe_result EQUAL 0)
  message(STATUS "${QUINDAREL_CLANGXX} cannot link libFuzzer: the engine fuzzer is left out")
  return()
endif()

set(fuzz_sources
    ${PROJECT_SOURCE_DIR}/tests/engine/fuzz_text_convert.cpp
    ${PROJECT_SOURCE_DIR}/engine/conv_settings.cpp
    ${PROJECT_SOURCE_DIR}/engine/text_convert.cpp
    ${PROJECT_SOURCE_DIR}/engine/char_convert.cpp
    ${PROJECT_SOURCE_DIR}/engine/char_tables.cpp)
set(fuzz_bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/fuzz_text_convert)
# pkg_check_modules gave the same flags as `pkg-config --cflags --libs icu-uc`.
add_custom_command(
  OUTPUT ${fuzz_bin}
  COMMAND ${QUINDAREL_CLANGXX} -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined
          -fno-sanitize-recover=undefined -I${PROJECT_SOURCE_DIR} ${ICU_CFLAGS} ${fuzz_sources}
          ${ICU_LDFLAGS} -o ${fuzz_bin}
  DEPENDS ${fuzz_sources} ${PROJECT_SOURCE_DIR}/engine/char_tables.h
          ${PROJECT_SOURCE_DIR}/engine/char_convert.h ${PROJECT_SOURCE_DIR}/engine/text_convert.h
          ${PROJECT_SOURCE_DIR}/engine/conv_settings.h
  COMMENT "Building the TextConvert fuzzer with ${QUINDAREL_CLANGXX}"
  VERBATIM)
add_custom_target(fuzz_text_convert ALL DEPENDS ${fuzz_bin})

set(fuzz_corpus ${CMAKE_CURRENT_BINARY_DIR}/fuzz_corpus)
file(MAKE_DIRECTORY ${fuzz_corpus})
add_test(NAME engine_fuzz_text_convert
         COMMAND ${fuzz_bin} -max_total_time=5 -timeout=10 -rss_limit_mb=2048 -max_len=4096
                 ${fuzz_corpus})
set_tests_properties(engine_fuzz_text_convert PROPERTIES LABELS engine TIMEOUT 120)
