#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "capi_test_platform.h"
#include "capi_test_sockets.h"

int test_make_temp_folder(char* path, size_t size) {
    const char* tmp = getenv("TMPDIR");
    if (snprintf(path, size, "%s/comid-capi-XXXXXX", tmp != NULL ? tmp : "/tmp") >= (int)size) {
        return -1;
    }
    return mkdtemp(path) != NULL ? 0 : -1;
}

int test_make_folder(const char* path) {
    return mkdir(path, 0700);
}

int test_remove_folder(const char* path) {
    return rmdir(path);
}

int test_start_sockets(void) {
    return 0;
}
