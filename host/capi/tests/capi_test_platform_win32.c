#include <stdio.h>
#include <stdlib.h>
#include <winsock2.h>

#include "capi_test_platform.h"

struct test_udp {
    SOCKET socket;
    int port;
};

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

static SOCKET bound_socket(int* port) {
    static int started = 0;
    struct sockaddr_in address = {0};
    int length = sizeof address;
    SOCKET s;
    if (!started) {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
            return INVALID_SOCKET;
        }
        started = 1;
    }
    s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        return s;
    }
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, (struct sockaddr*)&address, sizeof address) != 0 ||
        getsockname(s, (struct sockaddr*)&address, &length) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    *port = ntohs(address.sin_port);
    return s;
}

test_udp* test_udp_open(void) {
    test_udp* udp = malloc(sizeof *udp);
    if (udp != NULL && (udp->socket = bound_socket(&udp->port)) == INVALID_SOCKET) {
        free(udp);
        udp = NULL;
    }
    return udp;
}

int test_udp_port(const test_udp* udp) {
    return udp->port;
}

int test_udp_send(test_udp* udp, int port, const char* bytes, size_t count) {
    struct sockaddr_in to = {0};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons((unsigned short)port);
    return sendto(udp->socket, bytes, (int)count, 0, (struct sockaddr*)&to, sizeof to) == (int)count
               ? 0
               : -1;
}

void test_udp_close(test_udp* udp) {
    if (udp != NULL) {
        closesocket(udp->socket);
        free(udp);
    }
}

int test_free_udp_port(void) {
    int port = 0;
    const SOCKET s = bound_socket(&port);
    if (s == INVALID_SOCKET) {
        return -1;
    }
    closesocket(s);
    return port;
}
