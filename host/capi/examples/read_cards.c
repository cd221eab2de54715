/* Reads cards through comid.dll / libcomid.so and prints each UID on its own line.
 * Usage: read_cards [BASE_FOLDER]  (default: the folder of this program) */
#include <stdio.h>

#include "comid.h"

int main(int argc, char** argv) {
    char uid[64];
    char error[512];
    comid_reader* reader = comid_open(argc > 1 ? argv[1] : NULL);
    if (reader == NULL) {
        comid_last_error(error, sizeof error);
        fprintf(stderr, "cannot open the reader: %s\n", error);
        return 1;
    }
    for (;;) {
        const int n = comid_read_uid(reader, uid, sizeof uid);
        if (n > 0) {
            printf("%s\n", uid);
            fflush(stdout);
        } else if (n < 0) {
            comid_last_error(error, sizeof error);
            fprintf(stderr, "%s\n", error);
            break;
        }
    }
    comid_close(reader);
    return 1;
}
