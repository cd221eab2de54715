// The serial transport's delivery time and its cost while waiting, on a pseudo-terminal.
//
// Delivery: the reader is parked in read() before the device (the master side) writes a
// message in one piece; the time runs from the write of its last byte to read() returning.
// With the default gap that is the gap plus the overhead; with end= or len= the overhead only.
// Idle: CPU time and context switches of the reading thread during one read that times out.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "com_communicator.h"
#include "pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kMessage = "0012345678\r\n";

// A thread that performs one read() each time it is asked, and says when it returned.
class Reader {
public:
    explicit Reader(COMCommunicator& comm) : m_comm(comm), m_thread([this] { run(); }) {}
    ~Reader() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    void start() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requested = true;
        m_finished = false;
        m_wake.notify_all();
    }
    // Waits for the read to return; answers its answer and when it returned.
    int finish(Clock::time_point& returned) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait(lock, [this] { return m_finished; });
        returned = m_returned;
        return m_answer;
    }

private:
    void run() {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_requested || m_stop; });
                if (m_stop) {
                    return;
                }
                m_requested = false;
            }
            MsgBuffer buffer;
            const int answer = m_comm.read(buffer, 5000);
            const Clock::time_point returned = Clock::now();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_answer = answer;
                m_returned = returned;
                m_finished = true;
            }
            m_wake.notify_all();
        }
    }

    COMCommunicator& m_comm;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_requested = false;
    bool m_finished = false;
    bool m_stop = false;
    int m_answer = 0;
    Clock::time_point m_returned;
    std::thread m_thread;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

void BM_Delivery(benchmark::State& state, const std::string& param) {
    testing_support::PtyPair pty;
    COMCommunicator comm;
    if (comm.open(pty.slavePath(), param) != 0) {
        state.SkipWithError("cannot open the pseudo-terminal");
        return;
    }
    std::vector<double> micros;
    {
        Reader reader(comm);
        for (auto _ : state) {
            reader.start();
            // Long enough for the reader to be parked in its wait when the bytes come.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            pty.send(kMessage);
            const Clock::time_point lastByte = Clock::now();
            Clock::time_point returned;
            if (reader.finish(returned) != static_cast<int>(kMessage.size())) {
                state.SkipWithError("the message did not come back whole");
                break;
            }
            const std::chrono::duration<double> took = returned - lastByte;
            state.SetIterationTime(took.count());
            micros.push_back(took.count() * 1e6);
        }
    }
    const double gap = comm.settings().endByte >= 0 || comm.settings().length > 0
                           ? 0.0
                           : comm.settings().effectiveGapMicros();
    state.counters["gap_us"] = gap;
    state.counters["p50_us"] = percentile(micros, 0.5);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["max_us"] = percentile(micros, 1.0);
    state.counters["p50_beyond_gap_us"] = percentile(micros, 0.5) - gap;
}

BENCHMARK_CAPTURE(BM_Delivery, gap_default, std::string(""))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(100);
BENCHMARK_CAPTURE(BM_Delivery, gap_auto_9600, std::string("9600,N,8,1,gap=auto"))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);
BENCHMARK_CAPTURE(BM_Delivery, end_0A, std::string("9600,N,8,1,end=0A"))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(500);
BENCHMARK_CAPTURE(BM_Delivery, len_12, std::string("9600,N,8,1,len=12"))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(500);

double threadClockMicros() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double cpuMicros(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

void BM_IdleWait(benchmark::State& state) {
    testing_support::PtyPair pty;
    COMCommunicator comm;
    if (comm.open(pty.slavePath(), "") != 0) {
        state.SkipWithError("cannot open the pseudo-terminal");
        return;
    }
    const int timeoutMs = static_cast<int>(state.range(0));
    double cpu = 0;
    double clockCpu = 0;
    double voluntary = 0;
    double involuntary = 0;
    for (auto _ : state) {
        rusage before{};
        rusage after{};
        MsgBuffer buffer;
        ::getrusage(RUSAGE_THREAD, &before);
        const double clockBefore = threadClockMicros();
        const Clock::time_point start = Clock::now();
        const int answer = comm.read(buffer, timeoutMs);
        const std::chrono::duration<double> took = Clock::now() - start;
        clockCpu += threadClockMicros() - clockBefore;
        ::getrusage(RUSAGE_THREAD, &after);
        if (answer != 0) {
            state.SkipWithError("something arrived");
            break;
        }
        state.SetIterationTime(took.count());
        cpu += cpuMicros(after) - cpuMicros(before);
        voluntary += static_cast<double>(after.ru_nvcsw - before.ru_nvcsw);
        involuntary += static_cast<double>(after.ru_nivcsw - before.ru_nivcsw);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["cpu_us_per_wait"] = cpu / n;
    state.counters["thread_clock_us_per_wait"] = clockCpu / n;
    state.counters["voluntary_switches_per_wait"] = voluntary / n;
    state.counters["involuntary_switches_per_wait"] = involuntary / n;
}

// A wait of 0 ms shows the fixed cost of one read; longer waits should cost no more.
BENCHMARK(BM_IdleWait)
    ->Arg(0)
    ->Arg(10)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The same with len=12, where the terminal driver waits for whole records: a wait that runs
// out also looks for a part of one.
void BM_IdleWaitForRecords(benchmark::State& state) {
    testing_support::PtyPair pty;
    COMCommunicator comm;
    if (comm.open(pty.slavePath(), "9600,N,8,1,len=12") != 0) {
        state.SkipWithError("cannot open the pseudo-terminal");
        return;
    }
    const int timeoutMs = static_cast<int>(state.range(0));
    double clockCpu = 0;
    for (auto _ : state) {
        MsgBuffer buffer;
        const double clockBefore = threadClockMicros();
        const Clock::time_point start = Clock::now();
        const int answer = comm.read(buffer, timeoutMs);
        const std::chrono::duration<double> took = Clock::now() - start;
        clockCpu += threadClockMicros() - clockBefore;
        if (answer != 0) {
            state.SkipWithError("something arrived");
            break;
        }
        state.SetIterationTime(took.count());
    }
    state.counters["thread_clock_us_per_wait"] = clockCpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_IdleWaitForRecords)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The reader's CPU per card while cards come back to back at 115200 baud, each byte written
// on its own at the line speed (87 us apart) as a UART delivers it: with end=0A the reader
// wakes for every byte, with len=12 the terminal driver wakes it once per card.
void BM_PacedCards(benchmark::State& state, const std::string& param) {
    testing_support::PtyPair pty;
    COMCommunicator comm;
    if (comm.open(pty.slavePath(), param) != 0) {
        state.SkipWithError("cannot open the pseudo-terminal");
        return;
    }
    constexpr int kCards = 200;
    const std::chrono::microseconds perByte(87);
    double cpu = 0;
    double voluntary = 0;
    for (auto _ : state) {
        std::thread device([&] {
            Clock::time_point next = Clock::now() + std::chrono::milliseconds(5);
            for (int card = 0; card < kCards; ++card) {
                for (char byte : kMessage) {
                    std::this_thread::sleep_until(next);
                    pty.send(std::string(1, byte));
                    next += perByte;
                }
            }
        });
        rusage before{};
        rusage after{};
        ::getrusage(RUSAGE_THREAD, &before);
        const double clockBefore = threadClockMicros();
        const Clock::time_point start = Clock::now();
        int cards = 0;
        for (int reads = 0; cards < kCards && reads < 10 * kCards; ++reads) {
            MsgBuffer buffer;
            if (comm.read(buffer, 1000) == static_cast<int>(kMessage.size())) {
                ++cards;
            }
        }
        const std::chrono::duration<double> took = Clock::now() - start;
        cpu += threadClockMicros() - clockBefore;
        ::getrusage(RUSAGE_THREAD, &after);
        voluntary += static_cast<double>(after.ru_nvcsw - before.ru_nvcsw);
        device.join();
        if (cards != kCards) {
            state.SkipWithError("cards were lost");
            break;
        }
        state.SetIterationTime(took.count());
    }
    const double cards = static_cast<double>(state.iterations()) * kCards;
    state.counters["cpu_ms_per_1000_cards"] = cpu / cards;
    state.counters["wakeups_per_card"] = voluntary / cards;
}

BENCHMARK_CAPTURE(BM_PacedCards, end_0A_115200, std::string("115200,N,8,1,end=0A"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_PacedCards, len_12_115200, std::string("115200,N,8,1,len=12"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
