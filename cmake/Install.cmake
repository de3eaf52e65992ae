# Install rules and the Debian package.
#
#   cmake --install build [--prefix DIR]   the plug-in libtrivodesk.so.1 (with its development
#                                          link), its C header, trivodesk.pc, the CMake package
#                                          TrivoDesk, trivodesk-host with its man page, the
#                                          systemd unit, example settings and the copyright
#                                          file; the libraries in the multiarch folder
#   cpack -G DEB (in build/)               trivodesk_<version>_<arch>.deb for /usr
#
# The unit and the pkg-config file name absolute paths; they are written at install time, so that
# they name the prefix the tree is installed to (a staging folder included).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(trivodesk PROPERTIES
  VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}
  SOVERSION ${PROJECT_VERSION_MAJOR})

install(TARGETS trivodesk EXPORT TrivoDeskTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/src/host/TrivoDeskExport.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/trivodesk)
install(TARGETS trivodesk-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(_trivo_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/TrivoDesk)
install(EXPORT TrivoDeskTargets NAMESPACE TrivoDesk:: DESTINATION ${_trivo_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/TrivoDeskConfig.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/TrivoDeskConfig.cmake INSTALL_DESTINATION ${_trivo_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/TrivoDeskConfigVersion.cmake
  VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/TrivoDeskConfig.cmake
  ${CMAKE_BINARY_DIR}/packaging/TrivoDeskConfigVersion.cmake DESTINATION ${_trivo_cmake_dir})

# Written when installing, with the prefix of that installation.
set(_trivo_gen ${CMAKE_BINARY_DIR}/packaging/installed)
install(CODE "
  set(TRIVODESK_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  if(DEFINED ENV{TRIVODESK_PACKAGE_PREFIX})
    set(TRIVODESK_PREFIX \"\$ENV{TRIVODESK_PACKAGE_PREFIX}\")
  endif()
  set(TRIVODESK_BINDIR \"\${TRIVODESK_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/trivodesk.service.in\"
    \"${_trivo_gen}/trivodesk.service\" @ONLY)
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/trivodesk.pc.in\"
    \"${_trivo_gen}/trivodesk.pc\" @ONLY)
")
# The log file's logrotate rule goes to the system's /etc/logrotate.d for a system prefix (/usr,
# /usr/local) and for the package; below any other prefix (a staging folder) it stays inside it.
# TRIVODESK_LOGROTATE_DIR, when set, names the folder outright.
set(_trivo_logrotate ${PROJECT_SOURCE_DIR}/dist/logrotate/trivodesk)
if(EXISTS ${_trivo_logrotate})
  set(TRIVODESK_LOGROTATE_DIR "" CACHE PATH
    "Where the logrotate rule is installed (empty: /etc/logrotate.d for a system prefix)")
  # The system folder named outright (an older default) is what an empty value gives a system
  # prefix; below a staging prefix the rule then stays inside it too.
  if(TRIVODESK_LOGROTATE_DIR STREQUAL "/etc/logrotate.d")
    set(TRIVODESK_LOGROTATE_DIR "" CACHE PATH
      "Where the logrotate rule is installed (empty: /etc/logrotate.d for a system prefix)" FORCE)
  endif()
  install(CODE "
    set(_dir \"${TRIVODESK_LOGROTATE_DIR}\")
    set(_prefix \"\${CMAKE_INSTALL_PREFIX}\")
    if(NOT _dir STREQUAL \"\")
    elseif(DEFINED ENV{TRIVODESK_PACKAGE_PREFIX})
      # cpack: the prefix is the package's staging root followed by the package's own prefix.
      string(LENGTH \"\$ENV{TRIVODESK_PACKAGE_PREFIX}\" _tail)
      string(LENGTH \"\${_prefix}\" _length)
      math(EXPR _root \"\${_length} - \${_tail}\")
      string(SUBSTRING \"\${_prefix}\" 0 \${_root} _staging)
      set(_dir \"\${_staging}/etc/logrotate.d\")
    elseif(_prefix MATCHES \"^/usr(/local)?/?$\")
      set(_dir /etc/logrotate.d)
    else()
      set(_dir \"\${_prefix}/etc/logrotate.d\")
    endif()
    file(INSTALL \"${_trivo_logrotate}\" DESTINATION \"\${_dir}\")
  ")
endif()

install(FILES ${_trivo_gen}/trivodesk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES ${_trivo_gen}/trivodesk.service DESTINATION lib/systemd/system)
# The man page compressed, as man-db reads it and Debian ships it.
install(CODE "
  execute_process(COMMAND gzip -9n -c \"${PROJECT_SOURCE_DIR}/packaging/trivodesk-host.1\"
    OUTPUT_FILE \"${_trivo_gen}/trivodesk-host.1.gz\" RESULT_VARIABLE _gzip)
  if(NOT _gzip EQUAL 0)
    message(FATAL_ERROR \"gzip of the man page failed: \${_gzip}\")
  endif()
")
install(FILES ${_trivo_gen}/trivodesk-host.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/trivodesk.conf.example
  ${PROJECT_SOURCE_DIR}/packaging/trivodesk.env.example
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The Debian package: everything above, for /usr, with the dependencies dpkg-shlibdeps finds in
# the plug-in and the program (MariaDB Connector/C, Qt 6, libqrencode, libcurl, libsystemd).
set(CPACK_PACKAGE_NAME trivodesk)
set(CPACK_PACKAGE_VENDOR "TrivoDesk")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "waiter-phone service plug-in for the POS, with its host program")
set(CPACK_PACKAGE_CONTACT "TrivoDesk developers <trivodesk@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Without them the rotation rule and the man page do nothing; a minimal system has neither.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "logrotate, man-db")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mariadb-server | default-mysql-server")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst
  ${PROJECT_SOURCE_DIR}/packaging/postrm ${PROJECT_SOURCE_DIR}/packaging/triggers)
if(EXISTS ${_trivo_logrotate})
  # The rule in /etc is the admin's to change: dpkg keeps the changes on upgrades.
  file(WRITE ${CMAKE_BINARY_DIR}/packaging/conffiles "/etc/logrotate.d/trivodesk\n")
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/conffiles)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/CPackOptions.cmake)
include(CPack)
