// The tests' main on Windows: Google Test runs on a thread of its own, and every thread of the
// program has ended before the program does. Google Test watches each thread that uses its
// thread-local values with a thread of its own, which ends only after the thread it watches; a
// program that ends while such a thread is still starting crashes under Wine, after its tests
// passed. Run on a thread that ends first, the watcher ends too, and is waited for.
// <tlhelp32.h> needs <windows.h> before it.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Every thread of this process but the calling one.
std::vector<DWORD> otherThreads() {
    std::vector<DWORD> threads;
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return threads;
    }
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId() &&
            entry.th32ThreadID != ::GetCurrentThreadId()) {
            threads.push_back(entry.th32ThreadID);
        }
    }
    ::CloseHandle(snapshot);
    return threads;
}

// Waits until every other thread has ended, `limitMs` in all at most; answers how many had not.
int waitForOtherThreads(DWORD limitMs) {
    const ULONGLONG end = ::GetTickCount64() + limitMs;
    int left = 0;
    for (const DWORD id : otherThreads()) {
        const HANDLE thread = ::OpenThread(SYNCHRONIZE, FALSE, id);
        if (thread == nullptr) {
            continue;  // ended already
        }
        const ULONGLONG now = ::GetTickCount64();
        const DWORD wait = now < end ? static_cast<DWORD>(end - now) : 0;
        if (::WaitForSingleObject(thread, wait) != WAIT_OBJECT_0) {
            ++left;
        }
        ::CloseHandle(thread);
    }
    return left;
}

}  // namespace

int main(int argc, char** argv) {
    int result = 1;
    std::thread tests([&] {
        testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    });
    tests.join();
    const int left = waitForOtherThreads(10000);
    if (left > 0) {
        std::fprintf(stderr, "%d thread(s) of the program still running at its end\n", left);
        std::fflush(stderr);
    }
    return result;
}
