// The PulseAudio system against the tests' private sound server (no sound card). Arrival: a
// 1 kHz tone played with paplay into one null sink reaches the voice stream's capture handler,
// which records that sink's monitor; the time from starting paplay to the first tone frame is an
// upper bound of the capture path's delay (it includes starting paplay), against a target of
// 100 ms. Steady render: 20 s of the voice stream at 16 kHz mono with 320-frame periods, with the
// largest request, the gaps between render calls after the first few (p99.9 and largest; a gap
// longer than the 40 ms buffer would be an underrun) and the frames rendered per second.
#include "platform/MonotonicClock.h"
#include "platform/audio/PulseAudioSystem.h"
#include "platform/audio/WavFile.h"
#include "support/Eventually.h"
#include "support/PrivateSoundServer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

namespace {

using namespace rdplatform;

constexpr uint32_t kRate = 16000;
constexpr size_t kPeriod = 320;

struct Server {
    rdtest::PrivateSoundServer server{{"speaker", "line"}};
    std::shared_ptr<PulseAudioSystem> system;
    std::string failure;

    Server()
    {
        failure = server.Start();
        if (!failure.empty())
            return;
        auto connection = PulseAudioSystem::Connect(std::chrono::seconds(10));
        if (!connection.status.Ok())
            failure = connection.status.text;
        system = connection.system;
    }
};

void BM_ToneArrival(benchmark::State& state)
{
    Server s;
    if (!s.failure.empty()) {
        state.SkipWithError(s.failure.c_str());
        return;
    }
    const auto wav = s.server.Folder() / "tone.wav";
    {
        const auto tone = rdtest::Sine(1000, 0.5, 4800, 48000);
        WavWriter writer;
        writer.Create(wav, 48000, 1);
        writer.WriteFloat(tone.data(), tone.size());
    }
    std::atomic<uint64_t> firstTone{0};
    auto voice = s.system->OpenDuplex(
        "line.monitor", "speaker", kRate, 1, kPeriod,
        [&](const float* samples, size_t frames) {
            if (firstTone == 0 && std::any_of(samples, samples + frames, [](float x) { return std::abs(x) > 0.1f; }))
                firstTone = MonotonicClock::NowMicroseconds();
        },
        [](float*, size_t) { return size_t(0); });
    if (!voice.status.Ok() || !voice.stream->Start().Ok()) {
        state.SkipWithError(voice.status.text.c_str());
        return;
    }
    double largest = 0;
    for (auto _ : state) {
        firstTone = 0;
        const uint64_t start = MonotonicClock::NowMicroseconds();
        auto player = s.server.Play(wav, "line");
        if (!rdtest::Eventually([&] { return firstTone != 0; })) {
            state.SkipWithError("the tone did not arrive");
            break;
        }
        const double seconds = double(firstTone - start) / 1e6;
        largest = std::max(largest, seconds);
        state.SetIterationTime(seconds);
        player.Wait(std::chrono::seconds(5));
    }
    state.counters["largest_ms"] = largest * 1000;
}
BENCHMARK(BM_ToneArrival)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_SteadyRender(benchmark::State& state)
{
    Server s;
    if (!s.failure.empty()) {
        state.SkipWithError(s.failure.c_str());
        return;
    }
    std::mutex lock;
    std::vector<uint64_t> calls;
    calls.reserve(20 * 50 * 4);
    size_t largestRequest = 0;
    uint64_t frames = 0;
    uint64_t phase = 0;
    auto voice = s.system->OpenDuplex(
        "line.monitor", "speaker", kRate, 1, kPeriod, [](const float*, size_t) {},
        [&](float* samples, size_t n) {
            std::lock_guard<std::mutex> guard(lock);
            calls.push_back(MonotonicClock::NowMicroseconds());
            largestRequest = std::max(largestRequest, n);
            for (size_t i = 0; i < n; ++i)
                samples[i] = float(0.5 * std::sin(2 * std::numbers::pi * 1000 * double(phase++) / kRate));
            frames += n;
            return n;
        });
    if (!voice.status.Ok()) {
        state.SkipWithError(voice.status.text.c_str());
        return;
    }
    for (auto _ : state) {
        voice.stream->Start();
        const uint64_t start = MonotonicClock::NowMicroseconds();
        while (MonotonicClock::NowMicroseconds() - start < 20'000'000)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        voice.stream->Stop();
        const double elapsed = double(MonotonicClock::NowMicroseconds() - start) / 1e6;
        std::lock_guard<std::mutex> guard(lock);
        std::vector<uint64_t> gaps;
        for (size_t i = 1; i < calls.size(); ++i)
            gaps.push_back(calls[i] - calls[i - 1]);
        state.counters["render_calls"] = double(calls.size());
        state.counters["largest_request_frames"] = double(largestRequest);
        state.counters["frames_per_second"] = double(frames) / elapsed;
        // The start fills the whole buffer at once; the next request waits until it has drained.
        constexpr size_t kStartCalls = 5;
        if (gaps.size() > 2 * kStartCalls) {
            state.counters["gap_at_start_ms"] = double(*std::max_element(gaps.begin(), gaps.begin() + kStartCalls)) / 1000;
            gaps.erase(gaps.begin(), gaps.begin() + kStartCalls);
            std::sort(gaps.begin(), gaps.end());
            state.counters["gap_p999_ms"] = double(gaps[gaps.size() * 999 / 1000]) / 1000;
            state.counters["gap_largest_ms"] = double(gaps.back()) / 1000;
        }
        state.counters["stream_failed"] = voice.stream->State() == AudioStreamState::Failed ? 1 : 0;
    }
}
BENCHMARK(BM_SteadyRender)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
