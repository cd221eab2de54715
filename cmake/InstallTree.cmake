# What the installed tree holds beside the targets (see Install.cmake for the layout): the
# example configuration, the documentation, the C++ runtime on Windows, and the CMake package.
include(CMakePackageConfigHelpers)

# The example configuration: `comid demo` copies it, and a kiosk's configuration starts from it.
# Read-only data (not /etc): the reader reads the base folder's config/, never this copy.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/config/ DESTINATION ${COMID_INSTALL_DATADIR}/config
        COMPONENT runtime)

if(WIN32)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/README.txt.in
                   ${CMAKE_BINARY_DIR}/packaging/README.txt @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${CMAKE_BINARY_DIR}/packaging/README.txt DESTINATION .
            COMPONENT runtime)
else()
    # Where Debian's tools and users look for examples; the program itself never reads it there
    # (documentation may be left out of an installation).
    install(CODE "
        set(examples \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/examples\")
        file(MAKE_DIRECTORY \"\${examples}\")
        file(RELATIVE_PATH target /prefix/${CMAKE_INSTALL_DOCDIR}/examples
             /prefix/${COMID_INSTALL_DATADIR}/config)
        file(CREATE_LINK \"\${target}\" \"\${examples}/config\" SYMBOLIC)
        message(STATUS \"Linking: \${examples}/config -> \${target}\")"
        COMPONENT runtime)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
            COMPONENT runtime)

    # The manual page, compressed as Debian wants it where gzip is at hand.
    set(man_page ${PROJECT_SOURCE_DIR}/doc/comid.1)
    find_program(COMID_GZIP gzip)
    if(COMID_GZIP)
        set(man_dir ${CMAKE_BINARY_DIR}/packaging)
        add_custom_command(OUTPUT ${man_dir}/comid.1.gz
                           COMMAND ${CMAKE_COMMAND} -E copy ${man_page} ${man_dir}/comid.1
                           COMMAND ${COMID_GZIP} -9nf ${man_dir}/comid.1
                           DEPENDS ${man_page}
                           COMMENT "Compressing the manual page")
        add_custom_target(comid_man_page ALL DEPENDS ${man_dir}/comid.1.gz)
        set(man_page ${man_dir}/comid.1.gz)
    endif()
    install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
    install(FILES ${PROJECT_SOURCE_DIR}/doc/comid.bash
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME comid
            COMPONENT runtime)
endif()

# MinGW: the C++ runtime DLLs beside the module and the programs (see Platform.cmake). They come
# with their symbols (libstdc++ is 21 MB so); an install with --strip, as the packages are
# made, strips them like the targets.
if(COMID_MINGW_RUNTIME_DLLS)
    install(FILES ${COMID_MINGW_RUNTIME_DLLS} DESTINATION ${COMID_INSTALL_MODULEDIR}
            COMPONENT runtime)
    set(installed)
    foreach(dll IN LISTS COMID_MINGW_RUNTIME_DLLS)
        get_filename_component(name ${dll} NAME)
        list(APPEND installed ${COMID_INSTALL_MODULEDIR}/${name})
    endforeach()
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            foreach(dll ${installed})
                set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${dll}\")
                message(STATUS \"Stripping: \${file}\")
                execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${file}\"
                                RESULT_VARIABLE failed)
                if(failed)
                    message(FATAL_ERROR \"${CMAKE_STRIP} failed on \${file}\")
                endif()
            endforeach()
        endif()"
        COMPONENT runtime)
endif()

# The CMake package: find_package(comid) gives comid::hardware, comid::kUtility, comid::utility,
# comid::uibase (the host contracts) and comid::version (comid_version.h).
set_property(TARGET comid_version PROPERTY EXPORT_NAME version)
install(TARGETS comid_version EXPORT comidTargets)
install(FILES ${COMID_VERSION_HEADER_DIR}/comid_version.h DESTINATION ${COMID_INSTALL_INCLUDEDIR}
        COMPONENT development)
install(EXPORT comidTargets NAMESPACE comid:: DESTINATION ${COMID_INSTALL_CMAKEDIR}
        COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/comidConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/packaging/comidConfig.cmake
                              INSTALL_DESTINATION ${COMID_INSTALL_CMAKEDIR}
                              PATH_VARS COMID_INSTALL_MODULEDIR COMID_INSTALL_DATADIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/comidConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/comidConfig.cmake
              ${CMAKE_BINARY_DIR}/packaging/comidConfigVersion.cmake
        DESTINATION ${COMID_INSTALL_CMAKEDIR} COMPONENT development)
