/* What the C test of the interface needs: folders (a file per platform) and a UDP socket that
 * plays the card reader (capi_test_udp.c, over the platform's sockets). */
#ifndef CAPI_TEST_PLATFORM_H
#define CAPI_TEST_PLATFORM_H

#include <stddef.h>

/* A new empty folder for the test (its path in `path`); 0 on success. */
int test_make_temp_folder(char* path, size_t size);
/* 0 on success. */
int test_make_folder(const char* path);
int test_remove_folder(const char* path);

/* A UDP socket bound to 127.0.0.1 and an ephemeral port, playing the card reader. */
typedef struct test_udp test_udp;
test_udp* test_udp_open(void);
int test_udp_port(const test_udp* udp);
/* One datagram to 127.0.0.1:port; 0 on success. */
int test_udp_send(test_udp* udp, int port, const char* bytes, size_t count);
void test_udp_close(test_udp* udp);
/* A port on 127.0.0.1 that was free a moment ago. */
int test_free_udp_port(void);

#endif
