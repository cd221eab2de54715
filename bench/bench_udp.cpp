// Latency of the UDP transport: a datagram leaves the reader's socket, `read` hands it over.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "udp_communicator.h"
#include "udp_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> samples, double p) {
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1));
    return samples[index];
}

void setPercentiles(benchmark::State& state, const std::vector<double>& micros) {
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["max_us"] = percentile(micros, 1.0);
}

// `foreignPerCard` forged datagrams from another port precede each genuine one.
void sendToRead(benchmark::State& state, int foreignPerCard) {
    testing_support::UdpPeer reader;
    testing_support::UdpPeer intruder;
    UDPCommunicator comm(true);
    if (comm.open("0", "127.0.0.1:" + std::to_string(reader.port())) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    const std::string card = "0012345678\r\n";
    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        MsgBuffer buffer;
        const auto start = Clock::now();
        for (int i = 0; i < foreignPerCard; ++i) {
            intruder.sendTo("127.0.0.1", comm.localPort(), "forged");
        }
        reader.sendTo("127.0.0.1", comm.localPort(), card);
        const int n = comm.read(buffer, 1000);
        const auto end = Clock::now();
        if (n != static_cast<int>(card.size())) {
            state.SkipWithError("datagram not delivered");
            break;
        }
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
    }
    setPercentiles(state, micros);
}

// The datagram arrives while `read` sleeps in the OS: the wake-up path a card takes. A
// second thread sends it a moment after each read has started.
void BM_UdpWakeUp(benchmark::State& state) {
    testing_support::UdpPeer reader;
    UDPCommunicator comm(true);
    if (comm.open("0", "127.0.0.1:" + std::to_string(reader.port())) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    const std::uint16_t port = comm.localPort();
    std::mutex mutex;
    std::condition_variable wanted;
    int requested = 0;
    bool stop = false;
    Clock::time_point sentAt;
    std::thread sender([&] {
        int served = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                wanted.wait(lock, [&] { return stop || requested > served; });
                if (stop)
                    return;
            }
            // Long enough for the reading thread to be asleep in the OS.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            {
                std::lock_guard<std::mutex> lock(mutex);
                sentAt = Clock::now();
            }
            reader.sendTo("127.0.0.1", port, "0012345678\r\n");
            ++served;
        }
    });
    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        MsgBuffer buffer;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++requested;
        }
        wanted.notify_one();
        const int n = comm.read(buffer, 1000);
        const auto end = Clock::now();
        if (n < 1) {
            state.SkipWithError("datagram not delivered");
            break;
        }
        std::lock_guard<std::mutex> lock(mutex);
        const double seconds = std::chrono::duration<double>(end - sentAt).count();
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    wanted.notify_one();
    sender.join();
    setPercentiles(state, micros);
}

void BM_UdpSendToRead(benchmark::State& state) {
    sendToRead(state, 0);
}
void BM_UdpSendToReadBehindForeign(benchmark::State& state) {
    sendToRead(state, static_cast<int>(state.range(0)));
}

}  // namespace

BENCHMARK(BM_UdpWakeUp)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UdpSendToRead)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UdpSendToReadBehindForeign)->Arg(4)->UseManualTime()->Unit(benchmark::kMicrosecond);
