// Symbol export for the shared libraries: each library defines <NAME>_BUILD while it is built.
#pragma once

#if defined(_WIN32)
#define COMID_EXPORT __declspec(dllexport)
#define COMID_IMPORT __declspec(dllimport)
#else
#define COMID_EXPORT __attribute__((visibility("default")))
#define COMID_IMPORT __attribute__((visibility("default")))
#endif

#if defined(KUTILITY_BUILD)
#define KUTILITY_API COMID_EXPORT
#else
#define KUTILITY_API COMID_IMPORT
#endif

#if defined(UTILITY_BUILD)
#define UTILITY_API COMID_EXPORT
#else
#define UTILITY_API COMID_IMPORT
#endif

#if defined(UIBASE_BUILD)
#define UIBASE_API COMID_EXPORT
#else
#define UIBASE_API COMID_IMPORT
#endif

#if defined(HARDWARE_BUILD)
#define HARDWARE_API COMID_EXPORT
#else
#define HARDWARE_API COMID_IMPORT
#endif
