# Checks a Windows build of the module: a PE32 i386 DLL that exports the members of
# CTarvikComIDReader and nothing else, and takes the C++ runtime from the shared DLLs.
# Usage: cmake -DOBJDUMP=<objdump> -DMODULE=<hardware_COMID.dll> -P CheckModuleExportsPe.cmake
foreach(var OBJDUMP MODULE)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} not given")
    endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${MODULE}
                OUTPUT_VARIABLE dump ERROR_VARIABLE problem RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${OBJDUMP} -p ${MODULE} failed: ${problem}")
endif()

set(errors)
string(FIND "${dump}" "file format pei-i386" at)
if(at EQUAL -1)
    list(APPEND errors "not a PE32 i386 file")
endif()

# The names follow "[Ordinal/Name Pointer] Table" as lines "\t[   0] name", up to a blank line.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n([^\n]+\n)*" table "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
# Members, their thunks, the vtable, VTT, construction vtables and type information.
set(member "^_Z(N|NK|T[VITS]|TC|Thn?[0-9]+_NK?|Tvn?[0-9]+_n?[0-9]+_NK?)18CTarvikComIDReader")
set(count 0)
foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${entry}")
    math(EXPR count "${count} + 1")
    if(NOT name MATCHES "${member}")
        list(APPEND errors "exports ${name}, which is not a member of CTarvikComIDReader")
    endif()
endforeach()
if(count EQUAL 0)
    list(APPEND errors "exports nothing")
elseif(NOT dump MATCHES "\\] _ZN18CTarvikComIDReaderC[12]Ev\n")
    list(APPEND errors "does not export the constructor of CTarvikComIDReader")
endif()

# Strings, vectors and maps cross into the host: one libstdc++ and one heap for all.
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll)
    string(FIND "${dump}" "DLL Name: ${dll}\n" at)
    if(at EQUAL -1)
        list(APPEND errors "does not import ${dll} (C++ runtime linked statically?)")
    endif()
endforeach()

if(errors)
    list(JOIN errors "\n  " text)
    message(FATAL_ERROR "${MODULE}:\n  ${text}")
endif()
message(STATUS "${MODULE}: PE32 i386, ${count} exports, all members of CTarvikComIDReader")
