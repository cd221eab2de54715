/* Reads three cards through the C interface and prints each UID on a line of its own. The
 * configuration is the config/ folder beside this program. Exit 0 after three cards; 1 when
 * the reader cannot be opened or the device fails. */
#include <stdio.h>

#include "comid.h"

int main(void) {
    char uid[64], text[4096];
    int cards = 0;
    comid_reader* reader = comid_open(NULL); /* config/ beside this program */
    if (reader == NULL) {
        comid_last_error(text, sizeof text);
        fprintf(stderr, "cannot open the reader: %s\n", text);
        return 1;
    }
    if (comid_last_error(text, sizeof text) > 0) { /* a missing file, a misspelled key, ... */
        fprintf(stderr, "warnings:\n%s\n", text);
    }
    while (cards < 3) {
        const int n = comid_read_uid(reader, uid, sizeof uid); /* 0: no card within the time-out */
        if (n > 0) {
            printf("%s\n", uid);
            fflush(stdout);
            ++cards;
        } else if (n < 0) { /* the device failed or went away */
            comid_last_error(text, sizeof text);
            fprintf(stderr, "%s\n", text);
            break;
        }
    }
    comid_close(reader);
    return cards == 3 ? 0 : 1;
}
