# Developer tools for the file conversion: the text generator and the console driver that
# bench/compare_nkf.sh times against nkf. Not installed.
add_executable(gen_text ${CMAKE_CURRENT_LIST_DIR}/gen_text.cpp)
target_include_directories(gen_text PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(gen_text PRIVATE quindarel_warnings)

# The driver needs the core text files; it asks nothing of Qt.
get_target_property(conv_driver_core_type quindarel_platform_core TYPE)
if(NOT conv_driver_core_type STREQUAL "INTERFACE_LIBRARY")
  add_executable(conv_driver ${CMAKE_CURRENT_LIST_DIR}/conv_driver.cpp)
  target_link_libraries(conv_driver PRIVATE quindarel_cli
                        quindarel_version quindarel_warnings)
  quindarel_static_cxx_runtime(conv_driver)  # started like quindarel-convert
endif()
