#include <stdio.h>

#include "comid.h"

int main(void) {
    char uid[64], error[512];
    comid_reader* reader = comid_open(NULL); /* config/ beside this program */
    if (reader == NULL) {
        comid_last_error(error, sizeof error);
        fprintf(stderr, "%s\n", error);
        return 1;
    }
    for (int cards = 0; cards < 3;) {
        const int n = comid_read_uid(reader, uid, sizeof uid);
        if (n > 0) {
            printf("%s\n", uid);
            ++cards;
        } else if (n < 0) {
            comid_last_error(error, sizeof error);
            fprintf(stderr, "%s\n", error);
            break;
        }
    }
    comid_close(reader);
    return 0;
}
