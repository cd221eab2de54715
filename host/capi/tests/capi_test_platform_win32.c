#include <stdio.h>
#include <stdlib.h>
#include <winsock2.h>

#include "capi_test_platform.h"
#include "capi_test_sockets.h"

int test_make_temp_folder(char* path, size_t size) {
    char temp[MAX_PATH];
    const DWORD length = GetTempPathA(MAX_PATH, temp);
    unsigned attempt;
    if (length == 0 || length >= MAX_PATH) {
        return -1;
    }
    for (attempt = 0; attempt < 100; ++attempt) {
        if (snprintf(path, size, "%scomid-capi-%lu-%u", temp, GetCurrentProcessId(), attempt) <
                (int)size &&
            CreateDirectoryA(path, NULL)) {
            return 0;
        }
    }
    return -1;
}

int test_make_folder(const char* path) {
    return CreateDirectoryA(path, NULL) ? 0 : -1;
}

int test_remove_folder(const char* path) {
    return RemoveDirectoryA(path) ? 0 : -1;
}

int test_start_sockets(void) {
    static int started = 0;
    WSADATA data;
    if (!started && WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return -1;
    }
    started = 1;
    return 0;
}
