/* The sockets of the platform under one name, for the C test's UDP reader. */
#ifndef CAPI_TEST_SOCKETS_H
#define CAPI_TEST_SOCKETS_H

#if defined(_WIN32)
#include <winsock2.h>
typedef SOCKET test_socket_t;
typedef int test_socklen_t;
#define TEST_NO_SOCKET INVALID_SOCKET
#define test_close_socket closesocket
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
typedef int test_socket_t;
typedef socklen_t test_socklen_t;
#define TEST_NO_SOCKET (-1)
#define test_close_socket close
#endif

/* Makes the platform's sockets ready for use (once); 0 on success. */
int test_start_sockets(void);

#endif
