/* The start-up that the static part of Microsoft's C runtime gives a console program, as far as
 * the C example needs it: ucrtbase.dll sets up its streams when it loads, and exit flushes
 * them. */
#include <stdlib.h>

int main(void);

void mainCRTStartup(void) {
    exit(main());
}
