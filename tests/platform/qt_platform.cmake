# QtPlatform against a real (offscreen) Qt: its own main creates the QApplication.
if(TARGET quindarel_platform)
  add_executable(qt_platform_gui ${CMAKE_CURRENT_LIST_DIR}/qt_platform_gui.cpp)
  target_link_libraries(qt_platform_gui PRIVATE quindarel_platform Qt6::Widgets GTest::gtest
                        GTest::gmock quindarel_warnings)
  gtest_discover_tests(qt_platform_gui DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS platform ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endif()
