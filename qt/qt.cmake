# The Qt host: the widget library ortavo_qt and the demo program ortavo-gui.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

add_library(ortavo_qt STATIC ${ORTAVO_QT_SOURCES})
# The write-only properties have no READ accessor; moc accepts them but warns
# about each one on every run.
set_target_properties(ortavo_qt PROPERTIES AUTOMOC ON AUTOMOC_MOC_OPTIONS "-nw")
target_include_directories(ortavo_qt PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(ortavo_qt PUBLIC ortavo_core Qt6::Widgets PRIVATE ortavo_warnings)

file(GLOB ORTAVO_GUI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/demo/*.cpp)
add_executable(ortavo-gui ${ORTAVO_GUI_SOURCES})
set_target_properties(ortavo-gui PROPERTIES AUTOMOC ON)
target_link_libraries(ortavo-gui PRIVATE ortavo_qt ortavo_warnings)
if(TARGET lame_enc)
  add_dependencies(ortavo-gui lame_enc)
endif()
