# The Qt host: the widget library ortavo_qt and the demo program ortavo-gui.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

add_library(ortavo_qt SHARED ${ORTAVO_QT_SOURCES})
add_library(Ortavo::widget ALIAS ortavo_qt)
# The write-only properties have no READ accessor; moc accepts them but warns
# about each one on every run.
set_target_properties(ortavo_qt PROPERTIES AUTOMOC ON AUTOMOC_MOC_OPTIONS "-nw"
  OUTPUT_NAME ortavo-widget EXPORT_NAME widget
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  INSTALL_RPATH "$ORIGIN")
# Installed, the widget's header is <ortavo/qt/OrtavoControl.h>.
target_include_directories(ortavo_qt PUBLIC
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(ortavo_qt PUBLIC ortavo_core Qt6::Widgets PRIVATE ortavo_warnings)

file(GLOB ORTAVO_GUI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/demo/*.cpp)
add_executable(ortavo-gui ${ORTAVO_GUI_SOURCES})
set_target_properties(ortavo-gui PROPERTIES AUTOMOC ON INSTALL_RPATH "${ORTAVO_PROGRAM_RPATH}")
target_link_libraries(ortavo-gui PRIVATE ortavo_qt ortavo_warnings)
if(TARGET lame_enc)
  add_dependencies(ortavo-gui lame_enc)
endif()

# ortavo-gui's desktop icon is the control's icon, drawn at build time.
add_executable(ortavo_make_icon ${CMAKE_CURRENT_SOURCE_DIR}/tools/MakeIcon.cpp)
target_link_libraries(ortavo_make_icon PRIVATE ortavo_qt ortavo_warnings)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/ortavo-gui.png
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:ortavo_make_icon> ${PROJECT_BINARY_DIR}/doc/ortavo-gui.png
  DEPENDS ortavo_make_icon VERBATIM)
add_custom_target(ortavo_gui_icon ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/ortavo-gui.png)

# The Qt Designer plugin, when Designer's development files are there.
find_package(Qt6 QUIET COMPONENTS UiPlugin)
if(TARGET Qt6::UiPlugin)
  file(GLOB ORTAVO_DESIGNER_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/designer/*.cpp)
  add_library(ortavo_designer MODULE ${ORTAVO_DESIGNER_SOURCES})
  set(ORTAVO_DESIGNER_DIR ${QT6_INSTALL_PLUGINS}/designer)
  file(RELATIVE_PATH designer_to_lib /${ORTAVO_DESIGNER_DIR} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(ortavo_designer PROPERTIES AUTOMOC ON OUTPUT_NAME ortavo-designer
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/plugins/designer
    INSTALL_RPATH "$ORIGIN/${designer_to_lib}")
  target_link_libraries(ortavo_designer PRIVATE ortavo_qt Qt6::UiPlugin ortavo_warnings)
  install(TARGETS ortavo_designer LIBRARY DESTINATION ${ORTAVO_DESIGNER_DIR})
endif()
