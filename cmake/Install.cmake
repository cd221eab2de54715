# The installed layout, and the helpers that each folder's CMakeLists.txt installs its targets
# with. Every path is relative to the prefix and every program and library finds the others
# relative to itself ($ORIGIN, or the folder of the .exe), so an installed tree can be moved.
#
#                    Linux (GNUInstallDirs)          Windows (one folder, as unpacked)
#   programs         bin/                            ./
#   module, host     lib/comid/ (private)            ./
#   libraries
#   C interface      lib/                            ./ (import library: lib/)
#   example config   share/comid/config/             config/
#   headers          include/ (C), include/comid/    include/, include/comid/
#                    (the host contracts)
#   CMake package    lib/cmake/comid/                lib/cmake/comid/
#
# Components: runtime (what a kiosk needs), development (headers, import libraries, the CMake
# package) and c_development (the C interface's header and import library).
include(GNUInstallDirs)

foreach(dir BINDIR LIBDIR INCLUDEDIR DATADIR MANDIR DOCDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
        message(FATAL_ERROR "CMAKE_INSTALL_${dir} (${CMAKE_INSTALL_${dir}}) must be relative "
                            "to the prefix, so that the installed tree can be moved")
    endif()
endforeach()

if(WIN32)
    set(COMID_INSTALL_BINDIR .)
    set(COMID_INSTALL_LIBDIR .)
    set(COMID_INSTALL_MODULEDIR .)
    set(COMID_INSTALL_DATADIR .)
else()
    set(COMID_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
    set(COMID_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
    # Private: the host libraries have short names (libutility.so) that do not belong in the
    # linker's search path; the programs reach them through their RUNPATH.
    set(COMID_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/comid)
    set(COMID_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/comid)
endif()
set(COMID_INSTALL_ARCHIVEDIR ${CMAKE_INSTALL_LIBDIR})
set(COMID_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
set(COMID_INSTALL_CONTRACTS_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/comid)
set(COMID_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/comid)

# comid_relative_path(var from to): the path from one installed folder to another, "." for
# the same one.
function(comid_relative_path var from to)
    file(RELATIVE_PATH path /prefix/${from} /prefix/${to})
    if(path STREQUAL "")
        set(path .)
    endif()
    set(${var} ${path} PARENT_SCOPE)
endfunction()

comid_relative_path(COMID_MODULE_FROM_PROGRAM ${COMID_INSTALL_BINDIR} ${COMID_INSTALL_MODULEDIR})
comid_relative_path(COMID_DATA_FROM_PROGRAM ${COMID_INSTALL_BINDIR} ${COMID_INSTALL_DATADIR})
comid_relative_path(COMID_MODULE_FROM_LIBRARY ${COMID_INSTALL_LIBDIR} ${COMID_INSTALL_MODULEDIR})

# The same paths for the code (target comid_install_layout): an installed program looks for the
# module and the example configuration there when they are not beside it, as in the build tree.
set(COMID_LAYOUT_HEADER_DIR ${CMAKE_BINARY_DIR}/generated/layout)
configure_file(${CMAKE_CURRENT_LIST_DIR}/install_layout.h.in
               ${COMID_LAYOUT_HEADER_DIR}/install_layout.h @ONLY)
add_library(comid_install_layout INTERFACE)
target_include_directories(comid_install_layout INTERFACE ${COMID_LAYOUT_HEADER_DIR})

# comid_install_program(target): a program, which finds the host libraries through the layout.
function(comid_install_program target)
    if(NOT WIN32)
        set_property(TARGET ${target} PROPERTY INSTALL_RPATH "$ORIGIN/${COMID_MODULE_FROM_PROGRAM}")
    endif()
    install(TARGETS ${target} RUNTIME DESTINATION ${COMID_INSTALL_BINDIR} COMPONENT runtime)
endfunction()

# comid_install_library(targets...): host libraries, exported to the CMake package as
# comid::<target>.
function(comid_install_library)
    install(TARGETS ${ARGN} EXPORT comidTargets
            RUNTIME DESTINATION ${COMID_INSTALL_MODULEDIR} COMPONENT runtime
            LIBRARY DESTINATION ${COMID_INSTALL_MODULEDIR} COMPONENT runtime
            ARCHIVE DESTINATION ${COMID_INSTALL_ARCHIVEDIR} COMPONENT development)
endfunction()

# comid_install_module(target): the plug-in module, loaded at run time; no host links it, so its
# import library is not installed.
function(comid_install_module target)
    install(TARGETS ${target}
            RUNTIME DESTINATION ${COMID_INSTALL_MODULEDIR} COMPONENT runtime
            LIBRARY DESTINATION ${COMID_INSTALL_MODULEDIR} COMPONENT runtime
            ARCHIVE DESTINATION ${COMID_INSTALL_ARCHIVEDIR} COMPONENT unshipped EXCLUDE_FROM_ALL)
endfunction()

# comid_install_c_interface(target HEADERS files...): the C interface, for hosts of any
# toolchain: its library where the linker and the loader search (it reaches the host libraries
# through its RUNPATH), its header and import library for the developer. Exported to the CMake
# package as comid::<EXPORT_NAME>.
function(comid_install_c_interface target)
    cmake_parse_arguments(ARG "" "" "HEADERS" ${ARGN})
    if(NOT WIN32)
        set_property(TARGET ${target} PROPERTY INSTALL_RPATH "$ORIGIN/${COMID_MODULE_FROM_LIBRARY}")
    endif()
    # The versioned library (libcomid.so.1, what a program or ctypes loads) is the runtime's; the
    # unversioned name that the linker takes (libcomid.so) the developer's.
    install(TARGETS ${target} EXPORT comidTargets
            RUNTIME DESTINATION ${COMID_INSTALL_LIBDIR} COMPONENT runtime
            LIBRARY DESTINATION ${COMID_INSTALL_LIBDIR} COMPONENT runtime
                    NAMELINK_COMPONENT c_development
            ARCHIVE DESTINATION ${COMID_INSTALL_ARCHIVEDIR} COMPONENT c_development
            INCLUDES DESTINATION ${COMID_INSTALL_INCLUDEDIR})
    install(FILES ${ARG_HEADERS} DESTINATION ${COMID_INSTALL_INCLUDEDIR} COMPONENT c_development)
endfunction()

# comid_install_headers(files...): headers of the host contracts (#include "hardware_mgr.h"
# with include/comid in the include path, which the CMake package sets).
function(comid_install_headers)
    install(FILES ${ARGN} DESTINATION ${COMID_INSTALL_CONTRACTS_INCLUDEDIR} COMPONENT development)
endfunction()
