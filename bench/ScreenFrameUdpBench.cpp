// The whole-frame screen path of ScreenFrameBench (1920 x 1080 frames read from an Xvfb, encoded by
// the desktop process's tile encoder, sent by the session's legacy data sender over its TCP link to
// the fake router, relayed, received and decoded by the controlling side) in two sessions through
// the same router, round by round in turns: one whose controlling side takes the frames over its
// TCP session link, and one whose controlling side has a UDP carrier of the kind UdpToRouter to
// the router, down which the router sends what it relays to that side (the router-to-client leg
// is the UDP one; the desktop side sends over its router carrier either way; what the router puts
// on the controlling side's session link instead is sent down the router's carrier of the link by
// the benchmark). The link is the client's producer with the router-link connector, answered by
// the fake router's UDP side, whose impairment drops datagrams. Frames per second of
// each and UDP's share of TCP's rate (target at 0% loss: 0.8 or more); then rounds with 2% and
// with 5% of the UDP link's datagrams dropped each way, reported. Data packets are not numbered by
// the UDP connection, so the data layers recover lost ones: the controlling side's record, whose
// transport session is the link's (the UDP carrier beside the router's), asks for them and acknowledges
// on its own, and the desktop side resends and, once the partner's acknowledgements came, reports
// its last packet sent on its ack timer. Every decoded frame's pixels have the CRC-32 of the first frame over TCP,
// or the benchmark fails with the frame that differs. A frame over UDP that never arrives stalls
// that session's data stream for good: it is counted and reported, and a new session with a new
// link goes on. Without an X server the benchmark says so and ends with 0.
#include "support/RoundRates.h"
#include "support/ScreenFramePath.h"
#include "../tests/support/FakeRouterUdp.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/CLogging.h"
#include "ipc/CStrand.h"
#include "network/UdpCarrierProducerClient.h"
#include "transport/CarrierProducer.h"
#include "transport/CarrierProducerContainer.h"
#include "transport/IProcessCommandHandler.h"
#include "transport/RemoteSession.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace screenframeudpbench {
namespace {

using namespace rdbench::screen;
using rdasiolib::RemoteSession;
using rdhelper::CarrierType;

constexpr double kLoss = 0.02, kHighLoss = 0.05;
constexpr uint64_t kRouterSeed = 29;
constexpr int kLossyFrames = 6;
// A healthy frame takes tens of milliseconds, one whose lost packets are asked for again a few more.
constexpr std::chrono::milliseconds kUdpFrameLimit{2000};

void RunOnStrand(rdhelper::CStrand& strand, const std::function<void()>& work)
{
    std::promise<void> done;
    strand.Post([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

rdasiolib::RemoteSessionHandlerFactories Factories()
{
    rdasiolib::RemoteSessionHandlerFactories factories;
    factories.processCommandHandler = [](RemoteSession& made) {
        return std::make_unique<rdasiolib::IProcessCommandHandler>(made);
    };
    factories.carrierProducerContainer = rdasiolib::CreateDefaultCarrierProducerContainer;
    return factories;
}

// The controlling side's session towards the router once it has a UDP link: the link's carrier
// is filed here, what it delivers goes to the controlling side's data receiver, and what the
// session sends goes on the session link, the router's TCP carrier.
class LinkSession : public RemoteSession {
public:
    explicit LinkSession(Controlling& controlling) : RemoteSession(Dir_Outgoing, Factories()), m_Controlling(controlling) {}
    void ProcessCommand(const rdhelper::CCommand& command, CarrierType carrierKind) override
    {
        if (IsDataCommand(command.GetType())) {
            dataPackets.fetch_add(1, std::memory_order_relaxed);
            m_Controlling.TakeData(command);
        } else
            RemoteSession::ProcessCommand(command, carrierKind);
    }
    void SendCmd(const rdhelper::CCommand& command, Handler completion, Handler ackHandler, uint32_t selector) override
    {
        m_Controlling.Back().SendCmd(command, std::move(completion), std::move(ackHandler), selector);
    }

    // Those the UDP carrier delivered.
    std::atomic<uint64_t> dataPackets{0};

private:
    Controlling& m_Controlling;
};

// The controlling side's UDP link to the router's UDP side, made as the network side makes it: the
// client's UDP carrier producer with the router-link connector over the controlling side's
// session, the router's answers on the session link handed to it, the carrier it produces filed
// in the session and taken into use by its activator.
struct UdpLink {
    struct Production {
        std::mutex lock;
        std::condition_variable changed;
        std::optional<rdasiolib::CarrierProducer::ProductionResult> made;
        bool finished = false;
    };

    UdpLink(rdtest::FakeRouter& router, Controlling& controlling)
        : router(router), controlling(controlling), session(std::make_shared<LinkSession>(controlling))
    {
    }
    ~UdpLink()
    {
        controlling.Divert({});
        controlling.UseTransport(nullptr);
        if (producer)
            producer->Stop();
        session->EndAllCarriers(true);
    }
    // False with the reason when no working link came about.
    bool Make(std::string& problem)
    {
        const auto outcome = std::make_shared<Production>();
        producer = rdnetwork::UdpCarrierProducerClient::CreateUdpToRouterProducer(
            session, true,
            [outcome](const rdasiolib::CarrierProducer::ProductionResult& made) {
                std::lock_guard held(outcome->lock);
                outcome->made = made;
                outcome->changed.notify_all();
            },
            [outcome](CarrierType) {
                std::lock_guard held(outcome->lock);
                outcome->finished = true;
                outcome->changed.notify_all();
            });
        controlling.Divert([weak = std::weak_ptr<rdasiolib::CarrierProducer>(producer)](const rdhelper::CCommand& command) {
            if (command.GetType() != rdhelper::CMD_REQUEST_UDP_TO_ROUTER)
                return false;
            if (const std::shared_ptr<rdasiolib::CarrierProducer> producing = weak.lock())
                producing->ProcessCommand(command);
            return true;
        });
        std::unique_lock held(outcome->lock);
        if (!outcome->changed.wait_for(held, std::chrono::seconds(20), [&] { return outcome->made || outcome->finished; }) ||
            !outcome->made || !outcome->made->carrier) {
            problem = "the controlling side got no UDP link to the router";
            return false;
        }
        const rdasiolib::CarrierProducer::ProductionResult made = *outcome->made;
        held.unlock();
        RunOnStrand(session->GetStrand(), [&] { session->AddRequestedCarrier(made.type, made.carrier, made.activator); });
        // The controlling side's record reports the link's carriers, as the network side's record
        // of a session with a UDP link to the router does; what it sends still goes on the
        // session link.
        controlling.UseTransport(session);
        // The router carries the session over the link once the client's acknowledgement came:
        // the newest link that carries is this one.
        const std::shared_ptr<rdtest::FakeRouterUdp> udp = router.Udp();
        const auto limit = Clock::now() + std::chrono::seconds(10);
        std::optional<std::size_t> carrying;
        while (!carrying && Clock::now() < limit) {
            for (const std::size_t index : udp->Links())
                if (udp->IsCarrying(index) && (!carrying || index > *carrying))
                    carrying = index;
            if (!carrying)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!carrying) {
            problem = "the router does not carry the session over the UDP link";
            return false;
        }
        // What the router relays to the controlling side goes down its UDP carrier; where the
        // router put it on the session link instead, it is taken off there and sent down the
        // router's carrier of the link.
        controlling.Divert([weak = std::weak_ptr<rdasiolib::CarrierProducer>(producer), udp,
                            index = *carrying](const rdhelper::CCommand& command) {
            if (command.GetType() == rdhelper::CMD_REQUEST_UDP_TO_ROUTER) {
                if (const std::shared_ptr<rdasiolib::CarrierProducer> producing = weak.lock())
                    producing->ProcessCommand(command);
                return true;
            }
            return IsDataCommand(command.GetType()) && udp->Send(index, command);
        });
        return true;
    }
    void Impair(double loss)
    {
        rdtest::FakeRouterUdp::Impairment impairment;
        impairment.drop = loss;
        router.Udp()->SetImpairment(rdtest::FakeRouterUdp::kToClient, impairment);
        router.Udp()->SetImpairment(rdtest::FakeRouterUdp::kToRouter, impairment);
    }
    uint64_t Dropped() const
    {
        using Udp = rdtest::FakeRouterUdp;
        const std::shared_ptr<Udp> udp = router.Udp();
        return udp->Count(Udp::kToClient, Udp::Fate::Dropped) + udp->Count(Udp::kToRouter, Udp::Fate::Dropped);
    }
    // Both ways, dropped or not.
    uint64_t Datagrams() const
    {
        using Udp = rdtest::FakeRouterUdp;
        const std::shared_ptr<Udp> udp = router.Udp();
        return Dropped() + udp->Count(Udp::kToClient, Udp::Fate::Forwarded) +
               udp->Count(Udp::kToRouter, Udp::Fate::Forwarded);
    }

    rdtest::FakeRouter& router;
    Controlling& controlling;
    std::shared_ptr<LinkSession> session;
    std::shared_ptr<rdnetwork::UdpCarrierProducerClient> producer;
};

enum class Path { Tcp, Udp, UdpLossy, UdpHighLoss };

const char* PathName(Path path)
{
    switch (path) {
    case Path::Tcp:
        return "TCP";
    case Path::Udp:
        return "UDP";
    case Path::UdpLossy:
        return "UDP 2% loss";
    case Path::UdpHighLoss:
        return "UDP 5% loss";
    }
    return "";
}

// The figures of the UDP links, over every link made.
struct LinkFigures {
    uint64_t dropped = 0, datagrams = 0, packets = 0;
    int64_t resent = 0;
};

// The session of the TCP rounds (the shared path's own) and a second one, whose controlling side
// takes the frames over its UDP link to the router. A frame over UDP that does not arrive within
// kUdpFrameLimit leaves that session's data stream waiting for it for good: the stall is counted,
// and a new session with a new link takes its place.
struct World : ScreenSession {
    World()
    {
        if (!ready)
            return;
        ready = false;
        router.ServeUdp(kRouterSeed);
        ready = Renew();
    }
    ~World() { Drop(); }
    void Drop()
    {
        if (overUdp && overUdp->controlling)
            overUdp->controlling->Divert({});
        link.reset();
        overUdp.reset();
    }
    // False (with the problem) when the new session or its link did not come about.
    bool Renew()
    {
        if (link)
            retired = Figures();
        Drop();
        const uint32_t renewal = sessionsOverUdp++;
        overUdp.emplace(kIdA + 1 + renewal, kIdB + 1 + renewal);
        if (!overUdp->Connect(router, 2 + renewal, problem))
            return false;
        overUdp->frameLimit = kUdpFrameLimit;
        // Over UDP data packets are not numbered by the connection: the data layers find and ask
        // for lost ones, so both sides' data layers talk to each other.
        overUdp->TalkBack();
        link.emplace(router, *overUdp->controlling);
        if (!link->Make(problem))
            return false;
        link->Impair(loss);
        return true;
    }
    LinkFigures Figures() const
    {
        LinkFigures figures = retired;
        if (link) {
            figures.dropped += link->Dropped();
            figures.datagrams += link->Datagrams();
            figures.packets += link->session->dataPackets;
        }
        if (overUdp)
            figures.resent += overUdp->session->PacketTracerInstance->ResendRequestCount();
        return figures;
    }

    std::optional<RoutedPair> overUdp;
    std::optional<UdpLink> link;
    uint32_t sessionsOverUdp = 0;
    double loss = 0;
    LinkFigures retired;
    // The first frame's pixels over TCP; every frame decodes to them.
    uint32_t pixelsCrc = 0;
    std::string mismatch;
    uint64_t framesChecked = 0;
    std::map<Path, uint64_t> frames, stalls;
    // The first stall of each path.
    std::map<Path, std::string> stalled;
};

World& TheWorld()
{
    static World world;
    return world;
}

// One frame over the path, untimed: false with the reason when it did not arrive whole or decoded
// to other pixels.
enum class Outcome { Decoded, Stalled, Failed };

// One frame over the path, its pixels checked untimed; a stalled frame over UDP renews the session.
Outcome CheckedFrame(World& w, Path path, FrameTimes& times, std::string& failure)
{
    RoutedPair& pair = path == Path::Tcp ? static_cast<RoutedPair&>(w) : *w.overUdp;
    if (!w.PassFrame(pair, times, nullptr, failure)) {
        if (path == Path::Tcp)
            return Outcome::Failed;
        ++w.stalls[path];
        w.stalled.emplace(path, "frame " + std::to_string(w.frames[path] + 1) + ": " + failure);
        return w.Renew() ? Outcome::Stalled : (failure = w.problem, Outcome::Failed);
    }
    const uint32_t crc = PixelsCrc(pair.controlling->Decoded());
    ++w.framesChecked;
    const uint64_t number = ++w.frames[path];
    if (crc != w.pixelsCrc) {
        char line[160];
        std::snprintf(line, sizeof line, "frame %llu over %s decoded with CRC-32 %08x, not %08x",
                      static_cast<unsigned long long>(number), PathName(path), crc, w.pixelsCrc);
        w.mismatch = line;
        failure = line;
        return Outcome::Failed;
    }
    return Outcome::Decoded;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void Round(benchmark::State& state, Path path)
{
    World& w = TheWorld();
    const LinkFigures before = w.Figures();
    const uint64_t stallsBefore = w.stalls[path];
    std::string failure;
    std::vector<double> seconds, waits;
    for (auto _ : state) {
        FrameTimes times;
        const Outcome outcome = CheckedFrame(w, path, times, failure);
        if (outcome == Outcome::Failed) {
            state.SkipWithError(failure.c_str());
            return;
        }
        // A stalled frame's time is not a frame's.
        if (outcome == Outcome::Stalled) {
            state.SetIterationTime(0);
            continue;
        }
        seconds.push_back(times.capture + times.encode + times.send + times.wait);
        waits.push_back(times.wait);
        state.SetIterationTime(seconds.back());
    }
    // Beside the mean: a few slow frames (a lost packet waits for the next one to show the gap)
    // raise it above the median. The wait runs from the last command handed to the data sender
    // until the frame was decoded.
    state.counters["median_ms"] = 1e3 * Median(seconds);
    state.counters["wait_median_ms"] = 1e3 * Median(waits);
    if (path != Path::Tcp) {
        const LinkFigures after = w.Figures();
        state.counters["dropped"] = double(after.dropped - before.dropped);
        state.counters["datagrams"] = double(after.datagrams - before.datagrams);
        state.counters["data_packets"] = double(after.packets - before.packets);
        state.counters["resent"] = double(after.resent - before.resent);
        state.counters["stalls"] = double(w.stalls[path] - stallsBefore);
        // Each frame's data must have come down the UDP carrier.
        if (after.packets - before.packets < seconds.size() && w.mismatch.empty()) {
            w.mismatch = std::string("the frames over ") + PathName(path) + " did not come over the UDP carrier";
            state.SkipWithError(w.mismatch.c_str());
        }
    }
    state.SetItemsProcessed(int64_t(seconds.size()));
}

void BM_Tcp(benchmark::State& state) { Round(state, Path::Tcp); }
void BM_Udp(benchmark::State& state) { Round(state, Path::Udp); }
void BM_UdpLossy(benchmark::State& state) { Round(state, Path::UdpLossy); }
void BM_UdpHighLoss(benchmark::State& state) { Round(state, Path::UdpHighLoss); }

} // namespace
} // namespace screenframeudpbench

int main(int argc, char** argv)
{
    using namespace screenframeudpbench;
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    benchmark::Initialize(&argc, argv);
    World& w = TheWorld();
    if (!w.ready) {
        std::printf("ScreenFrameUdpBench: not run, no X server or session for it: %s\n", w.problem.c_str());
        return 0;
    }
    // The reference frame over TCP, then one over the clean UDP link before the timing.
    FrameTimes times;
    std::string failure;
    if (!w.PassFrame(times, nullptr, failure)) {
        std::printf("ScreenFrameUdpBench: the first frame over TCP: %s\n", failure.c_str());
        return 1;
    }
    w.pixelsCrc = PixelsCrc(w.controlling->Decoded());
    if (CheckedFrame(w, Path::Udp, times, failure) != Outcome::Decoded) {
        std::printf("ScreenFrameUdpBench: the first frame over UDP: %s\n", failure.c_str());
        return 1;
    }
    const std::vector<rdbench::RoundEntry> clean = {{"tcp", BM_Tcp}, {"udp", BM_Udp}};
    rdbench::RegisterRounds(clean, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
        run.Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
    });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::ClearRegisteredBenchmarks();
    // The lossy rounds last, on the link of the clean ones or its successor.
    w.loss = kLoss;
    w.link->Impair(w.loss);
    const std::vector<rdbench::RoundEntry> lossy = {{"udp 2% loss", BM_UdpLossy}};
    rdbench::RegisterRounds(lossy, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
        run.Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kLossyFrames);
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::ClearRegisteredBenchmarks();
    w.loss = kHighLoss;
    w.link->Impair(w.loss);
    const std::vector<rdbench::RoundEntry> highLoss = {{"udp 5% loss", BM_UdpHighLoss}};
    rdbench::RegisterRounds(highLoss, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
        run.Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kLossyFrames);
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (!w.mismatch.empty()) {
        std::printf("ScreenFrameUdpBench: FAILED: %s\n", w.mismatch.c_str());
        return 1;
    }
    const double tcp = reporter.Median("tcp"), udp = reporter.Median("udp"), lost = reporter.Median("udp 2% loss"),
                 lostMore = reporter.Median("udp 5% loss");
    std::printf("1920 x 1080 frame captured, encoded (%u tiles, %u JPEG, %.2f MB of commands), sent by the data "
                "sender, relayed by the router and decoded, medians of %d rounds: over TCP %.1f frames/s, over the "
                "UDP carrier to the router %.1f frames/s, UDP at %.2f x TCP (target 0.8); with %.0f%% of the UDP "
                "datagrams dropped each way %.1f frames/s (%.2f x TCP), with %.0f%% %.1f frames/s (%.2f x TCP)\n",
                w.last.tiles, w.last.jpegTiles, double(times.bytes) / 1e6, rdbench::kRounds, tcp, udp,
                rdbench::Ratio(udp, tcp), 100 * kLoss, lost, rdbench::Ratio(lost, tcp), 100 * kHighLoss, lostMore,
                rdbench::Ratio(lostMore, tcp));
    for (const Path path : {Path::Udp, Path::UdpLossy, Path::UdpHighLoss})
        if (w.stalls[path] > 0)
            std::printf("  over %s %llu frames arrived and %llu STALLED for good (their session renewed; the first: "
                        "%s)\n",
                        PathName(path), static_cast<unsigned long long>(w.frames[path]),
                        static_cast<unsigned long long>(w.stalls[path]), w.stalled[path].c_str());
    std::printf("  every one of %llu frames that arrived decoded to the pixels of the first (CRC-32 %08x)\n",
                static_cast<unsigned long long>(w.framesChecked), w.pixelsCrc);
    return 0;
}
