#define _POSIX_C_SOURCE 200809L
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "capi_test_platform.h"

struct test_udp {
    int fd;
    int port;
};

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

static int bound_socket(int* port) {
    struct sockaddr_in address = {0};
    socklen_t length = sizeof address;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return -1;
    }
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (struct sockaddr*)&address, sizeof address) != 0 ||
        getsockname(fd, (struct sockaddr*)&address, &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

test_udp* test_udp_open(void) {
    test_udp* udp = malloc(sizeof *udp);
    if (udp != NULL && (udp->fd = bound_socket(&udp->port)) < 0) {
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
    return sendto(udp->fd, bytes, count, 0, (struct sockaddr*)&to, sizeof to) == (ssize_t)count
               ? 0
               : -1;
}

void test_udp_close(test_udp* udp) {
    if (udp != NULL) {
        close(udp->fd);
        free(udp);
    }
}

int test_free_udp_port(void) {
    int port = 0;
    const int fd = bound_socket(&port);
    if (fd < 0) {
        return -1;
    }
    close(fd);
    return port;
}
