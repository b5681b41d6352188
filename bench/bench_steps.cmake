# bench_steps: several conversions in one run of the file mode against the same conversions as
# runs one after another, on a generated file, in MB/s of the file.
get_target_property(bench_steps_core_type quindarel_platform_core TYPE)
if(NOT bench_steps_core_type STREQUAL "INTERFACE_LIBRARY")
  add_executable(bench_steps ${CMAKE_CURRENT_LIST_DIR}/bench_steps.cpp)
  target_link_libraries(bench_steps PRIVATE quindarel_cli benchmark::benchmark quindarel_warnings)
endif()
