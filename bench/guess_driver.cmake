# The choice between candidate decodings, over samples that bench/measure_detection.py decodes.
add_executable(guess_driver ${CMAKE_CURRENT_LIST_DIR}/guess_driver.cpp)
target_link_libraries(guess_driver PRIVATE quindarel_textio quindarel_warnings)
