# The Debian packages (cpack -G DEB, or scripts/package), one per install
# component: "nasfinder" (component program) holds both programs and their
# data, and its maintainer script grants the programs cap_net_bind_service;
# "nasfinder-dev" (component dev) holds the engine and the registry as static
# C++ libraries with their headers and CMake package, and needs the very same
# version of nasfinder. Installing the program brings no headers.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program dev)
set(CPACK_PACKAGE_NAME nasfinder)
set(CPACK_PACKAGE_VENDOR "The NAS Finder authors")
set(CPACK_PACKAGE_CONTACT "The NAS Finder authors <maintainers@nasfinder.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://nasfinder.org/")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

# The program. CPack puts the summary before the extended description and
# indents every line by one blank.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME nasfinder)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION net)
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION "find the network storage devices on the local networks
NAS Finder searches every network the computer is on for network storage
devices: with the storage vendors' broadcast protocol and SSDP for the
devices of five vendors, and for the storage of other makers and computers
that share folders with DNS-SD (multicast DNS, through the avahi daemon or
asked directly), WS-Discovery, NetBIOS and UPnP.
It lists each with its host name, address and product, and opens its web
page or its shared folders. Asked to, it lists the shares a guest may open
on each file server and warns of those that still accept SMB1.
.
The package holds the window (nasfinder), the terminal front end
(nasfinder-cli) and the helper that asks a box for its shares through Samba's
client library (nasfinder-shares). The development files are in
nasfinder-dev.")
# Beside what the programs link (shlibdeps finds those, libsmbclient and
# libseccomp, which the shares helper links, among them): the DNS-SD source loads libavahi-client when it starts, so shlibdeps
# cannot see it (the version whose ABI the headers describe); and Qt's own
# texts in the window (key names, standard buttons) in the user's language.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "libavahi-client3 (>= 0.8), qt6-translations-l10n")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS "libcap2-bin, avahi-daemon")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/data/postinst)

# The development files.
set(CPACK_DEBIAN_DEV_PACKAGE_NAME nasfinder-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION "NAS Finder's discovery engine for C++ programs
The discovery engine of NAS Finder (the vendors' broadcast protocol and SSDP,
from every local IPv4 address) and its device registry, as static C++
libraries with their headers and a CMake package: find_package(SearchDeviceLib
1.0) gives the targets SearchDeviceLib::SearchDeviceLib and
SearchDeviceLib::searchlib.")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "nasfinder (= ${PROJECT_VERSION}), libboost-system-dev, libboost-thread-dev, libboost-date-time-dev")
include(CPack)
