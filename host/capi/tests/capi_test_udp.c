/* The UDP socket that plays the card reader in the C test, on any platform. */
#include <stdlib.h>

#include "capi_test_platform.h"
#include "capi_test_sockets.h"

struct test_udp {
    test_socket_t socket;
    int port;
};

static test_socket_t bound_socket(int* port) {
    struct sockaddr_in address = {0};
    test_socklen_t length = sizeof address;
    test_socket_t s;
    if (test_start_sockets() != 0) {
        return TEST_NO_SOCKET;
    }
    s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == TEST_NO_SOCKET) {
        return s;
    }
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, (struct sockaddr*)&address, sizeof address) != 0 ||
        getsockname(s, (struct sockaddr*)&address, &length) != 0) {
        test_close_socket(s);
        return TEST_NO_SOCKET;
    }
    *port = ntohs(address.sin_port);
    return s;
}

test_udp* test_udp_open(void) {
    test_udp* udp = malloc(sizeof *udp);
    if (udp != NULL && (udp->socket = bound_socket(&udp->port)) == TEST_NO_SOCKET) {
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
    return (long)sendto(udp->socket, bytes, (int)count, 0, (struct sockaddr*)&to, sizeof to) ==
                   (long)count
               ? 0
               : -1;
}

void test_udp_close(test_udp* udp) {
    if (udp != NULL) {
        test_close_socket(udp->socket);
        free(udp);
    }
}

int test_free_udp_port(void) {
    int port = 0;
    const test_socket_t s = bound_socket(&port);
    if (s == TEST_NO_SOCKET) {
        return -1;
    }
    test_close_socket(s);
    return port;
}
