# The service kit (Linux): the unit template comid@.service, which runs comid on
# /etc/comid/<name>/, and examples to copy: a udev rule for a stable device name and the
# instance's comid.env. The package installs nothing under /etc; the maintainer scripts
# (packaging/debian, Packaging.cmake) reload systemd and restart running instances on upgrade.
if(WIN32)
    return()
endif()

# Relative to the prefix: /usr/lib/systemd/system for the package, where systemd looks on every
# distribution (on Debian /lib is /usr/lib).
set(COMID_INSTALL_SYSTEMDUNITDIR lib/systemd/system CACHE STRING
    "Where the systemd unit template is installed, relative to the prefix")
if(IS_ABSOLUTE "${COMID_INSTALL_SYSTEMDUNITDIR}")
    message(FATAL_ERROR "COMID_INSTALL_SYSTEMDUNITDIR must be relative to the prefix")
endif()

# The unit names the installed program by its absolute path, known only when installing (cpack
# installs to /usr, a developer anywhere): written then.
set(unit_template ${PROJECT_SOURCE_DIR}/packaging/systemd/comid@.service.in)
install(CODE "
    set(COMID_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${COMID_INSTALL_BINDIR}/comid\")
    set(COMID_DATA_DIR \"\${CMAKE_INSTALL_PREFIX}/${COMID_INSTALL_DATADIR}\")
    set(COMID_DOC_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
    set(unit \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${COMID_INSTALL_SYSTEMDUNITDIR}/comid@.service\")
    message(STATUS \"Installing: \${unit}\")
    configure_file(\"${unit_template}\" \"\${unit}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit}\")"
    COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/examples/60-comid-reader.rules
              ${PROJECT_SOURCE_DIR}/packaging/examples/comid.env
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT runtime)
