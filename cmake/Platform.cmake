# comid_platform_sources(target base...): adds base_posix.cpp or base_win32.cpp for each base.
function(comid_platform_sources target)
    if(WIN32)
        set(suffix _win32.cpp)
    else()
        set(suffix _posix.cpp)
    endif()
    foreach(base IN LISTS ARGN)
        target_sources(${target} PRIVATE ${base}${suffix})
    endforeach()
endfunction()

# Stripped binaries (release packages): no symbol tables or debug information in the DLLs and
# programs, nor in the runtime DLLs copied beside them.
option(COMID_STRIP "Strip the DLLs, programs and runtime DLLs of the build" OFF)
if(COMID_STRIP AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_link_options(-s)
endif()

# MinGW: host, module and programs share the C++ runtime as DLLs (strings, vectors and maps
# cross the module boundary, so one heap and one libstdc++). They are copied beside the
# programs, where the Windows loader looks first.
if(MINGW)
    set(comid_runtime_copies)
    foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                        OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
            message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
        endif()
        set(copy ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${dll})
        set(strip_copy)
        if(COMID_STRIP)
            set(strip_copy COMMAND ${CMAKE_STRIP} --strip-unneeded ${copy})
        endif()
        add_custom_command(OUTPUT ${copy}
                           COMMAND ${CMAKE_COMMAND} -E copy_if_different ${found} ${copy}
                           ${strip_copy}
                           DEPENDS ${found}
                           COMMENT "Copying ${dll}")
        list(APPEND comid_runtime_copies ${copy})
        list(APPEND COMID_MINGW_RUNTIME_DLLS ${found})
    endforeach()
    add_custom_target(comid_runtime_dlls ALL DEPENDS ${comid_runtime_copies})
endif()

# comid_shared_library(name SOURCES...): a shared host library built with its export macro. Its
# headers are those of the folder's include/ when it has one (the installed ones, apart from
# the internal headers beside the sources), else those of the folder itself.
function(comid_shared_library name)
    add_library(${name} SHARED ${ARGN})
    string(TOUPPER ${name} upper)
    target_compile_definitions(${name} PRIVATE ${upper}_BUILD)
    set(headers ${CMAKE_CURRENT_SOURCE_DIR})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include)
        set(headers ${CMAKE_CURRENT_SOURCE_DIR}/include)
    endif()
    target_include_directories(${name} PUBLIC
        $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/host>
        $<BUILD_INTERFACE:${headers}>
        $<INSTALL_INTERFACE:${COMID_INSTALL_CONTRACTS_INCLUDEDIR}>)
    target_link_libraries(${name} PRIVATE comid_warnings)
    if(WIN32)
        # kUtility.dll, not libkUtility.dll: the names a Windows host links against.
        set_target_properties(${name} PROPERTIES PREFIX "")
    endif()
    comid_version_record(${name})
    if(TARGET comid_runtime_dlls)
        # Whatever links a host library can run once it is built.
        add_dependencies(${name} comid_runtime_dlls)
    endif()
endfunction()
