# Third-party libraries, all from Debian packages.
find_package(Threads REQUIRED)

# Standalone asio (header only): serial ports, sockets, timers.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(comid_asio INTERFACE)
target_include_directories(comid_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(comid_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(comid_asio INTERFACE Threads::Threads)
if(WIN32)
    target_compile_definitions(comid_asio INTERFACE _WIN32_WINNT=0x0601)
    target_link_libraries(comid_asio INTERFACE ws2_32 mswsock)
endif()

# SimpleIni reads profile files on POSIX; Windows has its own profile API.
if(NOT WIN32)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(SIMPLEINI REQUIRED IMPORTED_TARGET simpleini)
    add_library(comid_simpleini INTERFACE)
    target_link_libraries(comid_simpleini INTERFACE PkgConfig::SIMPLEINI)
    target_compile_definitions(comid_simpleini INTERFACE SI_CONVERT_ICU)
endif()

find_package(CLI11 CONFIG REQUIRED)

if(COMID_BUILD_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()
