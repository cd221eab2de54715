# The one version of everything built here comes from project(... VERSION ...). Code that shows
# it includes comid_version.h (target comid_version); the version records of the Windows
# binaries and the packages take it from the same variables.
set(COMID_VERSION_HEADER_DIR ${CMAKE_BINARY_DIR}/generated/version)
configure_file(${CMAKE_CURRENT_LIST_DIR}/comid_version.h.in
               ${COMID_VERSION_HEADER_DIR}/comid_version.h @ONLY)

add_library(comid_version INTERFACE)
target_include_directories(comid_version INTERFACE
    $<BUILD_INTERFACE:${COMID_VERSION_HEADER_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
