# Sanitizers for every target of the build: COMID_SANITIZE lists them as -fsanitize takes them
# (e.g. address,undefined). The fuzz build adds libFuzzer's coverage on top.
set(COMID_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined")

set(COMID_SANITIZE_FLAGS)
set(COMID_SANITIZE_LINK_FLAGS)
if(COMID_SANITIZE)
    set(COMID_SANITIZE_LINK_FLAGS -fsanitize=${COMID_SANITIZE})
    list(APPEND COMID_SANITIZE_FLAGS -fsanitize=${COMID_SANITIZE} -fno-omit-frame-pointer)
    if(COMID_SANITIZE MATCHES "undefined")
        # A finding stops the program, so no test passes over one.
        list(APPEND COMID_SANITIZE_FLAGS -fno-sanitize-recover=undefined)
    endif()
    add_compile_options(${COMID_SANITIZE_FLAGS})
    add_link_options(${COMID_SANITIZE_LINK_FLAGS})
endif()
if(COMID_BUILD_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# comid_c_program(target): a program written in C that links the project's C++ libraries.
# clang's C driver leaves out the C++ parts of the sanitizer runtimes those libraries need, so
# a sanitized build links such a program as C++.
function(comid_c_program target)
    if(COMID_SANITIZE AND CMAKE_C_COMPILER_ID MATCHES "Clang")
        set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
    endif()
endfunction()
