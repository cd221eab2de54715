# Checks that the C interface library exports its functions, under their plain names, and
# nothing else: what C#, Delphi, VB, ctypes and an MSVC import library ask for.
# Usage: cmake -DTOOL=<objdump|nm> -DFORMAT=<pe|elf> -DLIBRARY=<file> -P CheckCapiExports.cmake
foreach(var TOOL FORMAT LIBRARY)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} not given")
    endif()
endforeach()

set(wanted comid_close comid_last_error comid_open comid_read_uid comid_set_message_handler
           comid_set_translation comid_version)

if(FORMAT STREQUAL "pe")
    execute_process(COMMAND ${TOOL} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
    # The names follow "[Ordinal/Name Pointer] Table" as lines "\t[   0] name", up to a blank line.
    string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n([^\n]+\n)*" table "${dump}")
    string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
    list(TRANSFORM entries REPLACE "^\\[ *[0-9]+\\] " "")
else()
    execute_process(COMMAND ${TOOL} -D --defined-only ${LIBRARY}
                    OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
    string(REGEX MATCHALL "[^\n]+" lines "${dump}")
    set(entries)
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
        list(APPEND entries ${name})
    endforeach()
endif()
if(failed)
    message(FATAL_ERROR "${TOOL} failed on ${LIBRARY}")
endif()

list(SORT entries)
if(NOT entries STREQUAL wanted)
    list(JOIN entries " " found)
    list(JOIN wanted " " expected)
    message(FATAL_ERROR "${LIBRARY} exports\n  ${found}\ninstead of\n  ${expected}")
endif()
list(LENGTH entries count)
message(STATUS "${LIBRARY}: ${count} exports, the C interface's, by their plain names")
