# Fuzzers need clang's libFuzzer while the main build uses gcc: each is compiled by clang++
# straight from the sources it needs and run for a few seconds as a ctest. Without a clang++
# that can link libFuzzer they are left out.
find_program(QUINDAREL_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
set(QUINDAREL_CAN_FUZZ OFF)
if(QUINDAREL_CLANGXX)
  set(fuzz_probe_dir ${CMAKE_CURRENT_BINARY_DIR}/fuzz_probe)
  file(MAKE_DIRECTORY ${fuzz_probe_dir})
  file(WRITE ${fuzz_probe_dir}/probe.cpp
       "extern \"C\" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n")
  execute_process(
    COMMAND ${QUINDAREL_CLANGXX} -fsanitize=fuzzer,address probe.cpp -o probe
    WORKING_DIRECTORY ${fuzz_probe_dir}
    RESULT_VARIABLE fuzz_probe_result OUTPUT_QUIET ERROR_QUIET)
  if(fuzz_probe_result EQUAL 0)
    set(QUINDAREL_CAN_FUZZ ON)
  else()
    message(STATUS "${QUINDAREL_CLANGXX} cannot link libFuzzer: the fuzzers are left out")
  endif()
else()
  message(STATUS "clang++ not found: the fuzzers are left out")
endif()

# quindarel_fuzzer(NAME LABEL label SOURCES ... DEPENDS headers... [SEEDS folder]): builds
# bin/NAME and runs it as the ctest LABEL_NAME, new inputs kept in the build folder.
function(quindarel_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LABEL;SEEDS" "SOURCES;DEPENDS")
  if(NOT QUINDAREL_CAN_FUZZ)
    return()
  endif()
  set(bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name})
  # pkg_check_modules gave the same flags as `pkg-config --cflags --libs icu-uc`.
  add_custom_command(
    OUTPUT ${bin}
    COMMAND ${QUINDAREL_CLANGXX} -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined -I${PROJECT_SOURCE_DIR} ${ICU_CFLAGS} ${arg_SOURCES}
            ${ICU_LDFLAGS} -o ${bin}
    DEPENDS ${arg_SOURCES} ${arg_DEPENDS}
    COMMENT "Building the fuzzer ${name} with ${QUINDAREL_CLANGXX}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${bin})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${arg_LABEL}_${name}
           COMMAND ${bin} -max_total_time=5 -timeout=10 -rss_limit_mb=2048 -max_len=4096
                   -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${name}_ ${corpus} ${arg_SEEDS})
  set_tests_properties(${arg_LABEL}_${name} PROPERTIES LABELS ${arg_LABEL} TIMEOUT 120)
endfunction()
