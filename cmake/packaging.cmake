# The Debian package (cpack -G DEB, or scripts/package): one package with
# both programs, their data, and the engine's development files. The
# maintainer script grants the programs cap_net_bind_service.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nasfinder)
set(CPACK_PACKAGE_VENDOR "The NAS Finder authors")
set(CPACK_PACKAGE_CONTACT "The NAS Finder authors <maintainers@nasfinder.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find the network storage devices on the local networks")
# The extended description; CPack puts the summary before it and indents
# every line by one blank.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"NAS Finder searches every network the computer is on for network storage
devices, with the storage vendors' broadcast protocol and with SSDP, lists
each with its host name, address and product, and opens its web page or its
shared folders.
.
The package holds the window (nasfinder), the terminal front end
(nasfinder-cli), and the discovery engine as static C++ libraries with a
CMake package for other programs.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://nasfinder.org/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcap2-bin, avahi-daemon")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS
    "libboost-system-dev, libboost-thread-dev, libboost-date-time-dev")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/data/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
