# Read by cpack: the files that name the prefix are written for the package's own, /usr.
set(ENV{TRIVODESK_PACKAGE_PREFIX} "${CPACK_PACKAGING_INSTALL_PREFIX}")
