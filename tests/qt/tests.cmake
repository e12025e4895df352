# The widget tests need a QApplication (made by QtTestEnvironment.cpp on
# Qt's offscreen platform) and, for real conversions, the lame_enc library
# beside the test program.
# Qt's imported targets are local to the folder that found them.
if(NOT TARGET Qt6::Test)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
endif()
target_sources(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/QtTestEnvironment.cpp)
target_link_libraries(${target} PRIVATE ortavo_qt Qt6::Widgets Qt6::Test)

# The plugin and form tests load the built Designer plugin, in Qt Designer
# itself and through QUiLoader, and compile forms with uic.
if(target STREQUAL "ortavo_OrtavoControlPluginTest" OR target STREQUAL "ortavo_DesignedFormTest")
  if(TARGET ortavo_designer)
    find_package(Qt6 REQUIRED COMPONENTS UiTools)
    add_dependencies(${target} ortavo_designer)
    target_link_libraries(${target} PRIVATE Qt6::UiTools)
    target_compile_definitions(${target} PRIVATE ORTAVO_PLUGIN_DIR="${PROJECT_BINARY_DIR}/plugins")
  else()
    target_compile_definitions(${target} PRIVATE ORTAVO_PLUGIN_DIR="")
  endif()
  target_compile_definitions(${target} PRIVATE ORTAVO_FORMS_DIR="${CMAKE_CURRENT_LIST_DIR}/forms")
  # Designer's own form editor, to save a form the way Designer saves it.
  if(target STREQUAL "ortavo_OrtavoControlPluginTest")
    find_package(Qt6 QUIET COMPONENTS Designer)
    find_library(ORTAVO_DESIGNER_COMPONENTS NAMES Qt6DesignerComponents)
    if(TARGET Qt6::Designer AND ORTAVO_DESIGNER_COMPONENTS AND TARGET ortavo_designer)
      target_link_libraries(${target} PRIVATE Qt6::Designer ${ORTAVO_DESIGNER_COMPONENTS})
      target_compile_definitions(${target} PRIVATE ORTAVO_DESIGNER_COMPONENTS=1)
    else()
      target_compile_definitions(${target} PRIVATE ORTAVO_DESIGNER_COMPONENTS=0)
    endif()
  endif()
  # A form names the widget's header as installed: <ortavo/qt/OrtavoControl.h>.
  set(installed_layout ${CMAKE_CURRENT_BINARY_DIR}/installed-layout)
  file(CONFIGURE OUTPUT ${installed_layout}/ortavo/qt/OrtavoControl.h
    CONTENT "#include \"${PROJECT_SOURCE_DIR}/qt/OrtavoControl.h\"\n")
  target_include_directories(${target} PRIVATE ${installed_layout})
  set_target_properties(${target} PROPERTIES AUTOUIC ON AUTOUIC_SEARCH_PATHS ${CMAKE_CURRENT_LIST_DIR}/forms)
  # An instrumented plugin needs the sanitizers' runtimes in Designer, which
  # is not built with them.
  if(ORTAVO_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
                    OUTPUT_VARIABLE ubsan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    target_compile_definitions(${target} PRIVATE ORTAVO_SANITIZER_RUNTIMES="${asan_runtime}:${ubsan_runtime}")
  else()
    target_compile_definitions(${target} PRIVATE ORTAVO_SANITIZER_RUNTIMES="")
  endif()
endif()

# The demo form, compiled into its test; the test also runs ortavo-gui itself.
if(target STREQUAL "ortavo_MainFormTest")
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/qt/demo/MainForm.cpp
                                   ${PROJECT_SOURCE_DIR}/qt/demo/modVersionText.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/qt/demo ${PROJECT_BINARY_DIR}/generated)
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  add_dependencies(${target} ortavo_version_header ortavo-gui)
endif()
