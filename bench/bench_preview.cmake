# bench_preview: loads a big file into the real file preview through the Qt platform and reports
# time and memory. Developer tool, not a test.
if(TARGET quindarel_ui AND TARGET quindarel_platform)
  add_executable(bench_preview ${CMAKE_CURRENT_LIST_DIR}/bench_preview.cpp)
  target_link_libraries(bench_preview PRIVATE quindarel_ui quindarel_platform quindarel_warnings)
endif()
