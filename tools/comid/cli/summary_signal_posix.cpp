#include <signal.h>

#include "summary_signal.h"

namespace comid {

namespace {

volatile sig_atomic_t g_requested = 0;

void onRequest(int) {
    g_requested = 1;
}

}  // namespace

void installSummaryRequest() {
    struct sigaction action {};
    action.sa_handler = onRequest;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // a wait in progress goes on; the summary follows it
    sigaction(SIGUSR1, &action, nullptr);
}

bool summaryRequested() {
    if (g_requested == 0) {
        return false;
    }
    g_requested = 0;
    return true;
}

}  // namespace comid
