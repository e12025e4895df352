# What `cmake --install` puts where: the programs, the libraries with the
# encoder library beside them, the public headers (C++ and C), the CMake
# package, the pkg-config files and the Python package (python/). The Debian package is this install under /usr.
include(CMakePackageConfigHelpers)

set(ORTAVO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Ortavo)

install(TARGETS ortavo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/doc/ortavo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/doc/ortavo.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ortavo)
install(TARGETS ortavo_core EXPORT OrtavoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development)
# Loaded at run time by the library bridge, which looks beside libortavo.
install(TARGETS lame_enc LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)

# The public headers: the control, its host interface and what they expose.
# Nothing that names a libmpg123, soxr or LAME type.
set(ORTAVO_PUBLIC_HEADERS
  control/cOrtavo.h control/IControlHost.h control/HeadlessHost.h control/frmAbout.h
  pcm/IDSPCallback.h
  sources/ISoundStream.h sources/ISoundInfo.h sources/StreamTags.h id3/ID3Frames.h
  platform/OrtavoError.h)
foreach(header IN LISTS ORTAVO_PUBLIC_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/ortavo/${header}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ortavo/${folder} COMPONENT Development)
endforeach()

# The C interface.
install(FILES ${PROJECT_SOURCE_DIR}/include/ortavo/ortavo.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ortavo COMPONENT Development)

install(EXPORT OrtavoTargets NAMESPACE Ortavo:: DESTINATION ${ORTAVO_CMAKE_DIR}
  COMPONENT Development)
set(ORTAVO_PC_FILES ortavo)

if(TARGET ortavo_qt)
  install(TARGETS ortavo-gui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/qt/data/ortavo-gui.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_BINARY_DIR}/doc/ortavo-gui.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps)
  install(TARGETS ortavo_qt EXPORT OrtavoWidgetTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development)
  install(FILES ${PROJECT_SOURCE_DIR}/qt/OrtavoControl.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ortavo/qt COMPONENT Development)
  install(EXPORT OrtavoWidgetTargets NAMESPACE Ortavo:: DESTINATION ${ORTAVO_CMAKE_DIR}
    COMPONENT Development)
  list(APPEND ORTAVO_PC_FILES ortavo-widget)
endif()

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/install/OrtavoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OrtavoConfig.cmake INSTALL_DESTINATION ${ORTAVO_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OrtavoConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OrtavoConfig.cmake ${PROJECT_BINARY_DIR}/OrtavoConfigVersion.cmake
  DESTINATION ${ORTAVO_CMAKE_DIR} COMPONENT Development)

# pkg-config files, relocatable: every path is relative to the file itself.
file(RELATIVE_PATH ORTAVO_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" ORTAVO_PC_TO_PREFIX "${ORTAVO_PC_TO_PREFIX}")
foreach(pc IN LISTS ORTAVO_PC_FILES)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/install/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT Development)
endforeach()

include(${PROJECT_SOURCE_DIR}/cmake/OrtavoPackage.cmake)
