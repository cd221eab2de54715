/* The C interface as a C host uses it: the module loaded beside the library, a reader on UDP
 * 127.0.0.1 played by this program, the settings in a folder of the test's own. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "capi_test_platform.h"
#include "comid.h"

/* This source file is UTF-8. */
#define CONFIG_ERROR_ZH "配置文件错误，引用的序号大于最大长度！"
#define CONFIG_ERROR_EN "Configuration error: a referenced position is not below the maximum!"

static int g_failures = 0;
static char g_root[512];

#define CHECK(condition)                                                            \
    do {                                                                            \
        if (!(condition)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++g_failures;                                                           \
        }                                                                           \
    } while (0)

static const char* path_in_root(const char* relative) {
    static char path[1024];
    snprintf(path, sizeof path, "%s/%s", g_root, relative);
    return path;
}

static void write_file(const char* relative, const char* format, ...) {
    FILE* out = fopen(path_in_root(relative), "wb");
    if (out == NULL) {
        fprintf(stderr, "cannot write %s\n", path_in_root(relative));
        exit(2);
    }
    va_list arguments;
    va_start(arguments, format);
    vfprintf(out, format, arguments);
    va_end(arguments);
    fclose(out);
}

/* The calling thread's last error (cut to the buffer). */
static const char* last_error(void) {
    static char text[2048];
    comid_last_error(text, sizeof text);
    return text;
}

static int says(const char* part) {
    if (strstr(last_error(), part) != NULL) {
        return 1;
    }
    fprintf(stderr, "  the last error \"%s\" does not say \"%s\"\n", last_error(), part);
    return 0;
}

/* What the module showed, through the host's message handler. */
static char g_message[1024];
static void* g_message_context;

static void COMID_CALL record_message(const char* text, void* context) {
    snprintf(g_message, sizeof g_message, "%s", text);
    g_message_context = context;
}

static void test_version(void) {
    CHECK(strcmp(comid_version(), COMID_TEST_VERSION) == 0);
}

static void test_arguments_and_error_texts(void) {
    char uid[16] = "stale";
    char cut[8];
    int length;
    CHECK(comid_read_uid(NULL, uid, sizeof uid) == COMID_ERROR_ARGUMENT);
    CHECK(uid[0] == '\0');
    CHECK(says("no reader"));
    length = comid_last_error(NULL, 0);
    CHECK(length == (int)strlen(last_error()));
    CHECK(comid_last_error(cut, sizeof cut) == length);
    CHECK(strlen(cut) == sizeof cut - 1 && strncmp(cut, last_error(), sizeof cut - 1) == 0);
    comid_close(NULL);
    CHECK(comid_set_translation("../elsewhere") == COMID_ERROR_ARGUMENT);
    CHECK(comid_set_translation("") == COMID_ERROR_ARGUMENT);
}

static void test_open_failures(void) {
    static int marker;
    const int port = test_free_udp_port();

    CHECK(comid_open(path_in_root("missing")) == NULL);
    CHECK(says("does not exist"));

    /* A configuration that cannot be used is refused before any port is opened: the module
       would run on the defaults, on serial port 1. */
    CHECK(comid_open(g_root) == NULL);
    CHECK(says("the configuration cannot be used: the settings file "));
    CHECK(says("static.ini does not exist"));
    write_file("config/static.ini", "[comid]\nselect-section=lines\n[line]\ntype=udp\n");
    CHECK(comid_open(g_root) == NULL);
    CHECK(says("section [lines]"));
    CHECK(says("did you mean [line]?"));

    write_file("config/static.ini", "[comid]\ntype=udp\nport=notaport\n");
    CHECK(comid_open(g_root) == NULL);
    CHECK(says("UDP port \"notaport\""));
    CHECK(says("static.ini"));
    CHECK(says("section [comid]"));

    /* The module's own message, in UTF-8, to the host's handler and in the error. */
    comid_set_message_handler(record_message, &marker);
    write_file("config/static.ini",
               "[comid]\ntype=udp\nport=127.0.0.1:%d\nmax-length=8\nnumber-serials=3|4|5|9\n",
               port);
    CHECK(comid_open(g_root) == NULL);
    CHECK(strcmp(g_message, CONFIG_ERROR_ZH) == 0);
    CHECK(g_message_context == &marker);
    CHECK(says("number-serials holds the position 9 (of 3|4|5|9)"));
    CHECK(says("the module says: " CONFIG_ERROR_ZH));

    write_file("config/lang/en.ini", "[.\\hardware_COMID.cpp]\n110=%s\n", CONFIG_ERROR_EN);
    CHECK(comid_set_translation("en") == 0);
    CHECK(comid_open(g_root) == NULL);
    CHECK(strcmp(g_message, CONFIG_ERROR_EN) == 0);
    CHECK(comid_set_translation(NULL) == 0);
    comid_set_message_handler(NULL, NULL);
}

/* Reads until a card comes (the datagram is on its way), at most `tries` times. */
static int read_card(comid_reader* reader, char* uid, int size, int tries) {
    int answer = 0;
    while (answer == 0 && tries-- > 0) {
        answer = comid_read_uid(reader, uid, size);
    }
    return answer;
}

static void send_card(test_udp* device, int port, const char* message) {
    CHECK(test_udp_send(device, port, message, strlen(message)) == 0);
}

static void test_reading(void) {
    char uid[32];
    char small[5];
    test_udp* device = test_udp_open();
    const int port = test_free_udp_port();
    comid_reader* reader;
    if (device == NULL) {
        fprintf(stderr, "no UDP socket on 127.0.0.1\n");
        ++g_failures;
        return;
    }
    write_file("config/static.ini",
               "[comid]\ntype=udp\nport=127.0.0.1:%d\nparam=127.0.0.1:%d\ntimeouts=100\n", port,
               test_udp_port(device));
    reader = comid_open(g_root);
    CHECK(reader != NULL);
    if (reader == NULL) {
        fprintf(stderr, "  %s\n", last_error());
        test_udp_close(device);
        return;
    }
    CHECK(comid_last_error(NULL, 0) == 0); /* no warnings */

    CHECK(comid_open(g_root) == NULL);
    CHECK(says("open already"));

    strcpy(uid, "stale");
    CHECK(comid_read_uid(reader, uid, sizeof uid) == 0);
    CHECK(uid[0] == '\0');

    send_card(device, port, "12345678\r\n");
    CHECK(read_card(reader, uid, sizeof uid, 20) == 10);
    CHECK(strcmp(uid, "0012345678") == 0);

    /* Too small a buffer: the UID waits for the next call. */
    send_card(device, port, "4011223344");
    CHECK(read_card(reader, small, sizeof small, 20) == COMID_ERROR_SIZE);
    CHECK(small[0] == '\0');
    CHECK(says("10 characters"));
    CHECK(comid_read_uid(reader, uid, sizeof uid) == 10);
    CHECK(strcmp(uid, "4011223344") == 0);

    /* A reader's own token passes unchanged. */
    send_card(device, port, "  A1B2-C3  ");
    CHECK(read_card(reader, uid, sizeof uid, 20) == 7);
    CHECK(strcmp(uid, "A1B2-C3") == 0);

    comid_close(reader);

    /* Closed means unloaded: the next open loads the module anew. */
    reader = comid_open(g_root);
    CHECK(reader != NULL);
    comid_close(reader);

    /* A misspelled key opens all the same, and is told. */
    write_file("config/static.ini", "[comid]\ntype=udp\nport=127.0.0.1:%d\ntmeouts=100\n", port);
    reader = comid_open(g_root);
    CHECK(reader != NULL);
    CHECK(says("unknown key \"tmeouts\""));
    comid_close(reader);
    test_udp_close(device);
}

/* Misuse answers an error, never a crash or a hang: a handle after its comid_close (also once
 * another reader is open: a handle is never the same twice), a second comid_close, NULL, an
 * empty base folder. */
static comid_reader* g_closed;  /* a handle after its comid_close */
static comid_reader* g_current; /* the reader open meanwhile, or NULL */

static int read_closed(void) {
    char uid[16] = "stale";
    const int answer = comid_read_uid(g_closed, uid, sizeof uid);
    return uid[0] == '\0' ? answer : 99;
}
static int close_closed(void) {
    comid_close(g_closed);
    return 0;
}
static int close_null(void) {
    comid_close(NULL);
    return 0;
}
static int read_null(void) {
    char uid[16];
    return comid_read_uid(NULL, uid, sizeof uid);
}
static int open_empty(void) {
    return comid_open("") == NULL ? 0 : 99;
}

struct misuse {
    const char* what;
    int (*call)(void);
    int answer;
    const char* says;
};

static const struct misuse k_misuses[] = {
    {"a read after close", read_closed, COMID_ERROR_ARGUMENT, "not open"},
    {"a second close", close_closed, 0, "not open"},
    {"close(NULL)", close_null, 0, "no reader given"},
    {"a read of NULL", read_null, COMID_ERROR_ARGUMENT, "no reader given"},
    {"open(\"\")", open_empty, 0, "the base folder is empty"},
};

static void try_misuses(const char* when) {
    size_t i;
    for (i = 0; i < sizeof k_misuses / sizeof k_misuses[0]; ++i) {
        const int answer = k_misuses[i].call();
        if (answer != k_misuses[i].answer || !says(k_misuses[i].says)) {
            fprintf(stderr, "  %s %s answered %d\n", k_misuses[i].what, when, answer);
            ++g_failures;
        }
    }
}

static void test_misuse(void) {
    char uid[32];
    test_udp* device = test_udp_open();
    const int port = test_free_udp_port();
    if (device == NULL) {
        fprintf(stderr, "no UDP socket on 127.0.0.1\n");
        ++g_failures;
        return;
    }
    write_file("config/static.ini",
               "[comid]\ntype=udp\nport=127.0.0.1:%d\nparam=127.0.0.1:%d\ntimeouts=100\n", port,
               test_udp_port(device));
    g_closed = comid_open(g_root);
    CHECK(g_closed != NULL);
    comid_close(g_closed);
    try_misuses("with no reader open");

    g_current = comid_open(g_root);
    CHECK(g_current != NULL && g_current != g_closed);
    try_misuses("with another reader open");
    /* The reader open meanwhile was left alone. */
    send_card(device, port, "12345678\r\n");
    CHECK(read_card(g_current, uid, sizeof uid, 20) == 10);
    comid_close(g_current);
    test_udp_close(device);
}

/* A translation asked for must have its catalogue: no open that quietly shows other texts. */
static void test_translation_without_catalogue(void) {
    write_file("config/static.ini", "[comid]\ntype=udp\nport=127.0.0.1:%d\n", test_free_udp_port());
    CHECK(comid_set_translation("xx") == 0);
    CHECK(comid_open(g_root) == NULL);
    CHECK(says("no readable catalogue"));
    CHECK(says("xx.ini"));
    CHECK(comid_set_translation(NULL) == 0);
}

int main(void) {
    if (test_make_temp_folder(g_root, sizeof g_root) != 0 ||
        test_make_folder(path_in_root("config")) != 0 ||
        test_make_folder(path_in_root("config/lang")) != 0) {
        fprintf(stderr, "cannot make a folder for the test\n");
        return 2;
    }
    test_version();
    test_arguments_and_error_texts();
    test_open_failures();
    test_reading();
    test_misuse();
    test_translation_without_catalogue();

    remove(path_in_root("config/static.ini"));
    remove(path_in_root("config/lang/en.ini"));
    test_remove_folder(path_in_root("config/lang"));
    test_remove_folder(path_in_root("config"));
    test_remove_folder(g_root);
    if (g_failures != 0) {
        fprintf(stderr, "%d checks failed\n", g_failures);
        return 1;
    }
    return 0;
}
