# The Debian package (scripts/package.sh): the install under /usr, with the
# runtime dependencies computed by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME ortavo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Ortavo")
set(CPACK_PACKAGE_CONTACT "Ortavo developers <ortavo@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "audio conversion control: WAV to MP3 and MP3 to WAV with ID3 tags")
set(CPACK_PACKAGE_DESCRIPTION "Ortavo opens WAV and MP3 files, reads their audio properties and ID3 tags,
and converts WAV to MP3 and MP3 to WAV with progress, cancel and error
events, writing ID3v1 and ID3v2.3 tags. The package holds the ortavo
command, the ortavo-gui demo, the control as the libortavo library (with a
C interface) and the libortavo-widget Qt widget with its Qt Designer plugin,
the ortavo module for Python 3, and the headers, CMake package and
pkg-config files to build programs that embed it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/ortavo")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The audio libraries are loaded by SONAME when a run first needs one, so
# dpkg-shlibdeps, which reads only what is linked, cannot see them; named
# here, its findings are appended.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libmpg123-0 (>= 1.27), libsoxr0, libgsm1, libmp3lame0, zlib1g")
# libortavo itself is in the package; dpkg-shlibdeps finds it there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# The libraries in /usr/lib are registered through dpkg's ldconfig trigger.
file(WRITE ${PROJECT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/triggers)
include(CPack)

# The package's changelog and copyright, as Debian expects them in every
# package, installed with the rest.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9nf -k ${PROJECT_BINARY_DIR}/debian/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(ortavo_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
