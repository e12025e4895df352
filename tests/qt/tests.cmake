# The widget tests need a QApplication (made by QtTestEnvironment.cpp on
# Qt's offscreen platform) and, for real conversions, the lame_enc library
# beside the test program.
# Qt's imported targets are local to the folder that found them.
if(NOT TARGET Qt6::Test)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
endif()
target_sources(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/QtTestEnvironment.cpp)
target_link_libraries(${target} PRIVATE ortavo_qt Qt6::Widgets Qt6::Test)
