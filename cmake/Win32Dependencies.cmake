# The libraries of the Windows build, under the names the Linux build finds them by, so that the
# subsystems' CMakeLists stay the same for both. scripts/windows-build cross-builds the C libraries
# into TRIVODESK_WIN32_PREFIX and links the header-only ones there.
set(TRIVODESK_WIN32_PREFIX "$ENV{TRIVODESK_WIN32_PREFIX}" CACHE PATH
  "The cross-built libraries (scripts/windows-build)")
if(NOT EXISTS "${TRIVODESK_WIN32_PREFIX}/include/mariadb/mysql.h")
  message(FATAL_ERROR "No cross-built libraries in '${TRIVODESK_WIN32_PREFIX}': build with "
    "scripts/windows-build")
endif()
set(_prefix ${TRIVODESK_WIN32_PREFIX})

function(trivo_win32_library name)
  cmake_parse_arguments(L "" "" "LIBS;DEFINES;INCLUDES" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_prefix}/include;${L_INCLUDES}"
    INTERFACE_LINK_LIBRARIES "${L_LIBS}"
    INTERFACE_COMPILE_DEFINITIONS "${L_DEFINES}")
endfunction()

# Connector/C with TLS through Schannel.
trivo_win32_library(PkgConfig::MARIADB INCLUDES ${_prefix}/include/mariadb
  LIBS ${_prefix}/lib/mariadb/libmariadbclient.a ws2_32 secur32 crypt32 bcrypt shlwapi advapi32)
trivo_win32_library(PkgConfig::QRENCODE LIBS ${_prefix}/lib/libqrencode.a)
trivo_win32_library(CURL::libcurl DEFINES CURL_STATICLIB
  LIBS ${_prefix}/lib/libcurl.a ws2_32 crypt32 secur32 bcrypt advapi32 normaliz)
trivo_win32_library(Boost::headers DEFINES BOOST_ALL_NO_LIB LIBS ws2_32 mswsock)
trivo_win32_library(nlohmann_json::nlohmann_json)
# No service manager on Windows.
trivo_win32_library(PkgConfig::SYSTEMD)
trivo_win32_library(GTest::gtest LIBS ${_prefix}/lib/libgtest.a)
trivo_win32_library(GTest::gtest_main LIBS ${_prefix}/lib/libgtest_main.a GTest::gtest)
trivo_win32_library(GTest::gmock LIBS ${_prefix}/lib/libgmock.a GTest::gtest)
find_package(Threads REQUIRED)
