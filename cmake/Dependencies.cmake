# Third-party libraries, all from Debian packages.
find_package(Threads REQUIRED)

# A cross build must not see the build machine's /usr/include (its C library headers would
# shadow the target's). The header-only libraries it shares with the native build are linked,
# one folder each, into an include folder of the build's own (Boost for comid serve too: its
# Beast and Asio are header-only, and checked to build with the MinGW-w64 toolchain).
if(CMAKE_CROSSCOMPILING)
    set(COMID_HOST_INCLUDE_DIR /usr/include CACHE PATH
        "Where the build machine keeps the header-only libraries (asio, CLI11)")
    set(COMID_CROSS_INCLUDE_DIR ${CMAKE_BINARY_DIR}/cross-include)
    file(MAKE_DIRECTORY ${COMID_CROSS_INCLUDE_DIR})
    foreach(entry asio.hpp asio CLI boost)
        if(NOT EXISTS ${COMID_HOST_INCLUDE_DIR}/${entry})
            message(FATAL_ERROR "${COMID_HOST_INCLUDE_DIR}/${entry} not found "
                                "(Debian packages libasio-dev, libcli11-dev and libboost-dev)")
        endif()
        file(CREATE_LINK ${COMID_HOST_INCLUDE_DIR}/${entry} ${COMID_CROSS_INCLUDE_DIR}/${entry}
             SYMBOLIC)
    endforeach()
endif()

# Standalone asio (header only): serial ports, sockets, timers.
if(CMAKE_CROSSCOMPILING)
    set(ASIO_INCLUDE_DIR ${COMID_CROSS_INCLUDE_DIR})
else()
    find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
endif()
add_library(comid_asio INTERFACE)
target_include_directories(comid_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(comid_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(comid_asio INTERFACE Threads::Threads)
if(WIN32)
    target_compile_definitions(comid_asio INTERFACE _WIN32_WINNT=0x0601)
    target_link_libraries(comid_asio INTERFACE ws2_32 mswsock)
endif()

# Boost.Beast (header only, with Boost.Asio): HTTP and WebSocket for comid serve alone.
if(CMAKE_CROSSCOMPILING)
    set(BOOST_BEAST_INCLUDE_DIR ${COMID_CROSS_INCLUDE_DIR})
else()
    find_path(BOOST_BEAST_INCLUDE_DIR boost/beast.hpp REQUIRED
              DOC "Boost's headers (Debian package libboost-dev)")
endif()
add_library(comid_beast INTERFACE)
target_include_directories(comid_beast SYSTEM INTERFACE ${BOOST_BEAST_INCLUDE_DIR})
target_compile_definitions(comid_beast INTERFACE BOOST_ASIO_NO_DEPRECATED)
target_link_libraries(comid_beast INTERFACE Threads::Threads)
if(WIN32)
    target_compile_definitions(comid_beast INTERFACE _WIN32_WINNT=0x0601)
    target_link_libraries(comid_beast INTERFACE ws2_32 mswsock)
endif()

# SimpleIni reads profile files on POSIX; Windows has its own profile API.
if(NOT WIN32)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(SIMPLEINI REQUIRED IMPORTED_TARGET simpleini)
    add_library(comid_simpleini INTERFACE)
    target_link_libraries(comid_simpleini INTERFACE PkgConfig::SIMPLEINI)
    target_compile_definitions(comid_simpleini INTERFACE SI_CONVERT_ICU)
endif()

if(CMAKE_CROSSCOMPILING)
    add_library(CLI11::CLI11 INTERFACE IMPORTED)
    target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${COMID_CROSS_INCLUDE_DIR})
else()
    find_package(CLI11 CONFIG REQUIRED)
endif()

if(COMID_BUILD_TESTS)
    if(CMAKE_CROSSCOMPILING)
        # No GoogleTest built for the target is packaged: build it from Debian's sources,
        # statically, as part of this build (GTest::gtest, GTest::gmock, ... as aliases).
        set(COMID_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
            "GoogleTest sources for the cross build (Debian package googletest)")
        if(NOT EXISTS ${COMID_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
            message(FATAL_ERROR "${COMID_GOOGLETEST_SOURCE_DIR} holds no GoogleTest sources "
                                "(Debian package googletest)")
        endif()
        set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
        set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
        add_subdirectory(${COMID_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest
                         EXCLUDE_FROM_ALL SYSTEM)
    else()
        find_package(GTest REQUIRED)
    endif()
    include(GoogleTest)
endif()
