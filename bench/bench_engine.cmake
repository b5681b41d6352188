# bench_engine: the whole-text conversions on a generated 4 MiB mixed Japanese/ASCII text.
add_executable(bench_engine ${CMAKE_CURRENT_LIST_DIR}/bench_engine.cpp)
target_link_libraries(bench_engine PRIVATE quindarel_engine benchmark::benchmark
                      quindarel_warnings)
