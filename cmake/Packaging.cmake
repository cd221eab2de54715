# The packages (`./build.sh package` runs cpack): on Linux the Debian packages comid (runtime)
# and comid-dev (headers and the CMake package); on Windows one zip of what a kiosk needs plus
# the C interface. Both are made from the install rules, stripped.
set(COMID_PACKAGE_MAINTAINER "comid maintainers <maintainers@comid.invalid>" CACHE STRING
    "The Maintainer field of the Debian packages")

set(CPACK_PACKAGE_NAME comid)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${COMID_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
# Never the unshipped pieces (the module's import library).
set(CPACK_COMPONENTS_ALL runtime development c_development)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME comid-${PROJECT_VERSION}-win32)
    # One archive with one top folder: what a kiosk needs, the C interface for hosts of any
    # toolchain, and the C++ host contracts (headers, MinGW import libraries, the CMake package)
    # for hosts built with this very MinGW toolchain.
    set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    # Dependencies from the ELF files, by dpkg-shlibdeps (it follows $ORIGIN into lib/comid).
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # Each package's description starts with its own summary line. CPack would put the
    # project's in front of it unless the summary is left at CPack's default.
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")

    set(CPACK_COMPONENT_RUNTIME_GROUP runtime)
    set(CPACK_COMPONENT_DEVELOPMENT_GROUP dev)
    set(CPACK_COMPONENT_C_DEVELOPMENT_GROUP dev)

    set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME comid)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION misc)
    # The service kit's maintainer scripts: systemd reloads the unit, restarts running readers
    # on an upgrade and stops them on removal.
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
        ${PROJECT_SOURCE_DIR}/packaging/debian/prerm ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
        "${PROJECT_DESCRIPTION}
The hardware_COMID module reads ID cards from a reader on a serial port or over UDP, decodes
its messages (text or binary framing) into a ten-digit card UID and hands it to the host
application. The package holds the module, the host libraries it needs, the comid
command-line host (read cards, serve them to local programs and web pages, check a
configuration, simulate a reader, demo, list ports), an example configuration in
/usr/share/comid/config and a systemd unit template, comid@.service, that reads a reader
unattended from /etc/comid/<name>/.")

    set(CPACK_DEBIAN_DEV_PACKAGE_NAME comid-dev)
    set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
    set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "comid (= ${PROJECT_VERSION})")
    set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_DEBIAN_DEV_DESCRIPTION
        "headers, CMake package and examples of the comid host contracts
Headers of the host libraries that the hardware_COMID module needs (hardware manager,
transports, profile files, settings reports, string helpers, messages), the C interface's
header comid.h with libcomid.so and comid.pc, a CMake package: find_package(comid) gives the
imported targets comid::hardware, comid::kUtility, comid::utility, comid::uibase,
comid::version and comid::comid (the C interface), and the examples in C, C++, Python and C#
in /usr/share/doc/comid/examples.")
endif()

# Only the components that have install rules in this build (c_development comes with the C
# interface).
get_cmake_property(comid_components COMPONENTS)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    if(NOT component IN_LIST comid_components)
        list(REMOVE_ITEM CPACK_COMPONENTS_ALL ${component})
    endif()
endforeach()

include(CPack)
