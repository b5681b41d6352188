# bench_textio: detection, line reading and line writing of the text files, in MB/s, on a
# generated 100 MB file of each encoding.
get_target_property(bench_textio_core_type quindarel_platform_core TYPE)
if(NOT bench_textio_core_type STREQUAL "INTERFACE_LIBRARY")
  add_executable(bench_textio ${CMAKE_CURRENT_LIST_DIR}/bench_textio.cpp)
  target_link_libraries(bench_textio PRIVATE quindarel_platform_core benchmark::benchmark
                        quindarel_warnings)
endif()
