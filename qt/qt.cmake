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
