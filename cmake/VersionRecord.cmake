# Version records (Windows resources) of the project's DLLs and programs: product name,
# description, the one project version, and the debug flag only in debug builds.
set(COMID_PRODUCT_NAME "comid ID-card reader")

# What each binary is, as its record describes it.
set(COMID_DESCRIPTION_hardware "Hardware framework: devices and the hardware manager")
set(COMID_DESCRIPTION_kUtility "Transports, profile files and localised texts")
set(COMID_DESCRIPTION_utility "String operations")
set(COMID_DESCRIPTION_uibase "Device commands and operator messages")

if(WIN32)
    enable_language(RC)
    # Every resource script of the build, the module's own included.
    add_compile_definitions(
        $<$<COMPILE_LANGUAGE:RC>:COMID_RC_FILEFLAGS=$<IF:$<CONFIG:Debug>,VS_FF_DEBUG,0>>)
endif()

# comid_version_record(target [DESCRIPTION text]): gives the DLL or program its version
# record (Windows only). Without DESCRIPTION, COMID_DESCRIPTION_<target> describes it.
function(comid_version_record target)
    if(NOT WIN32)
        return()
    endif()
    cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
    set(COMID_RC_DESCRIPTION "${ARG_DESCRIPTION}")
    if(NOT COMID_RC_DESCRIPTION)
        set(COMID_RC_DESCRIPTION "${COMID_DESCRIPTION_${target}}")
    endif()
    if(NOT COMID_RC_DESCRIPTION)
        message(FATAL_ERROR "no description for the version record of ${target}")
    endif()
    get_target_property(type ${target} TYPE)
    get_target_property(COMID_RC_NAME ${target} OUTPUT_NAME)
    if(NOT COMID_RC_NAME)
        set(COMID_RC_NAME ${target})
    endif()
    if(type STREQUAL "EXECUTABLE")
        set(COMID_RC_FILETYPE VFT_APP)
        set(COMID_RC_FILENAME ${COMID_RC_NAME}.exe)
    else()
        set(COMID_RC_FILETYPE VFT_DLL)
        set(COMID_RC_FILENAME ${COMID_RC_NAME}.dll)
    endif()
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${script} @ONLY)
    # Compiled on its own, so that none of the target's C++ options reach the resource compiler.
    add_library(${target}_version_record OBJECT ${script})
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_version_record>)
endfunction()
