# Warnings for the project's own targets.
add_library(comid_warnings INTERFACE)
if(MSVC)
    target_compile_options(comid_warnings INTERFACE /W4 /utf-8 $<$<BOOL:${COMID_WERROR}>:/WX>)
else()
    target_compile_options(comid_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                           -Wmissing-declarations
                           $<$<BOOL:${COMID_WERROR}>:-Werror>)
endif()
