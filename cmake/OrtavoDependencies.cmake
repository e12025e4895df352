# Every dependency is a Debian package installed by scripts/setup.sh.
find_package(PkgConfig REQUIRED)
# 1.27 is the first libmpg123 that sets itself up: nothing calls mpg123_init.
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123>=1.27)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)

find_path(LAME_INCLUDE_DIR lame/lame.h REQUIRED)
find_library(LAME_LIBRARY mp3lame REQUIRED)
add_library(ortavo_libmp3lame INTERFACE)
target_include_directories(ortavo_libmp3lame INTERFACE ${LAME_INCLUDE_DIR})
target_link_libraries(ortavo_libmp3lame INTERFACE ${LAME_LIBRARY})
# Only for the version Ortavo is built against (lame.h names none).
pkg_check_modules(LAME_PC QUIET lame)

# libgsm ships neither a pkg-config file nor a CMake package.
find_path(GSM_INCLUDE_DIR gsm/gsm.h REQUIRED)
find_library(GSM_LIBRARY gsm REQUIRED)
add_library(ortavo_libgsm INTERFACE)
target_include_directories(ortavo_libgsm INTERFACE ${GSM_INCLUDE_DIR})
target_link_libraries(ortavo_libgsm INTERFACE ${GSM_LIBRARY})

find_package(Threads REQUIRED)
# ID3 frames stored compressed (ID3v2.3 and v2.4 allow zlib) are inflated when carried.
find_package(ZLIB REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
find_package(nlohmann_json CONFIG REQUIRED)
if(ORTAVO_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(ORTAVO_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
