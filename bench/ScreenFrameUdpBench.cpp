// The whole-frame screen path of ScreenFrameBench (1920 x 1080 frames read from an Xvfb, encoded by
// the desktop process's tile encoder, sent by the session's legacy data sender over its TCP link to
// the fake router, relayed, received and decoded by the controlling side) in two sessions through
// the same router, frame by frame in turns: one whose controlling side takes the frames over its
// TCP session link, and one whose controlling side has a UDP carrier of the kind UdpToRouter to
// the router, down which the router sends what it relays to that side (the router-to-client leg
// is the UDP one; the desktop side sends over its router carrier either way). Frames per second of
// each and UDP's share of TCP's rate (target at 0% loss: 0.8 or more); then rounds with 2% of the
// UDP link's datagrams dropped each way, reported. Data packets are not numbered by the UDP
// connection, so the data layers recover lost ones: the controlling side asks for them and the
// desktop side resends. Every decoded frame's pixels have the CRC-32 of the first frame over TCP,
// or the benchmark fails with the frame that differs. A frame over UDP that never arrives stalls
// that session's data stream: the UDP rounds stop there and the report says so. Without an X
// server the benchmark says so and ends with 0.
#include "support/RoundRates.h"
#include "support/ScreenFramePath.h"
#include "../tests/support/UdpImpairmentRelay.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/CLogging.h"
#include "ipc/CStrand.h"
#include "transport/CUdpConnection.h"
#include "transport/CarrierContainer.h"
#include "transport/CarrierFactory.h"
#include "transport/CarrierProducerContainer.h"
#include "transport/IProcessCommandHandler.h"
#include "transport/RemoteSession.h"
#include "transport/UdpStatistics.h"

#include <benchmark/benchmark.h>
#include <boost/asio/ip/address_v4.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace screenframeudpbench {
namespace {

using namespace rdbench::screen;
using rdasiolib::CUdpConnection;
using rdasiolib::RemoteSession;
using rdhelper::CarrierType;

constexpr double kLoss = 0.02;
constexpr uint64_t kRelaySeed = 29;
constexpr int kLossyFrames = 6;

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
        if (IsDataCommand(command.GetType()))
            m_Controlling.TakeData(command);
        else
            RemoteSession::ProcessCommand(command, carrierKind);
    }
    void SendCmd(const rdhelper::CCommand& command, Handler completion, Handler ackHandler, uint32_t selector) override
    {
        m_Controlling.Back().SendCmd(command, std::move(completion), std::move(ackHandler), selector);
    }

private:
    Controlling& m_Controlling;
};

// One end of a UDP link: a session, its connection with the packet-loss-control buffers at the
// largest packet size, and once linked the session's UdpToRouter carrier over it.
struct UdpEnd {
    explicit UdpEnd(std::shared_ptr<RemoteSession> owner) : session(std::move(owner))
    {
        connection = CUdpConnection::CreatePlc();
        connection->ActivateUdpTransmissionControl();
        connection->RaiseMaxPayload(CUdpConnection::kLargestMaxPayload);
    }
    ~UdpEnd()
    {
        session->EndAllCarriers(true);
        connection->Close(false);
        RunOnStrand(connection->GetStrand(), [] {});
    }
    uint16_t Port()
    {
        boost::system::error_code error;
        return connection->GetUdpSocket().GetLocalEndpoint(error).port();
    }
    // To the relay's port that faces this side.
    void Link(UdpEnd& partner, uint16_t via)
    {
        const uint16_t tag = partner.connection->GetLocalTag();
        RunOnStrand(connection->GetStrand(), [&] {
            connection->GetUdpSocket().GetRemoteEndpoint() = {boost::asio::ip::address_v4::loopback(), via};
            connection->AdoptSocketEndpoint();
            connection->SetPartnerTag(tag);
        });
        carrier = rdasiolib::CarrierFactory::CreateUdpCarrier(session, connection, CarrierType::UdpToRouter, false);
        session->AddCarrier(carrier);
        connection->StartReading();
    }

    std::shared_ptr<RemoteSession> session;
    std::shared_ptr<CUdpConnection> connection;
    std::shared_ptr<rdasiolib::Carrier> carrier;
};

// The controlling side's UDP link to the router, made in this process: what the router relays to
// the controlling side's session link is taken off it and goes on over the router's end of the
// link, through an impairment relay, to the controlling side's UDP carrier.
struct UdpLink {
    explicit UdpLink(Controlling& controlling)
        : client(std::make_shared<LinkSession>(controlling)),
          router(std::make_shared<RemoteSession>(RemoteSession::Dir_Incoming, Factories()))
    {
        relay.SetPeers(router.Port(), client.Port());
        router.Link(client, relay.GetPortForA());
        client.Link(router, relay.GetPortForB());
        controlling.Divert([carrier = router.carrier](const rdhelper::CCommand& command) {
            if (!IsDataCommand(command.GetType()))
                return false;
            carrier->SendCmd(command, {}, {});
            return true;
        });
    }
    void Impair(double loss)
    {
        rdtest::UdpImpairmentRelay::Impairment impairment;
        impairment.drop = loss;
        relay.SetImpairment(rdtest::UdpImpairmentRelay::kAToB, impairment);
        relay.SetImpairment(rdtest::UdpImpairmentRelay::kBToA, impairment);
    }
    uint64_t Dropped() const
    {
        using Relay = rdtest::UdpImpairmentRelay;
        return relay.Count(Relay::kAToB, Relay::Fate::Dropped) + relay.Count(Relay::kBToA, Relay::Fate::Dropped);
    }
    // Both ways, dropped or not.
    uint64_t Datagrams() const
    {
        using Relay = rdtest::UdpImpairmentRelay;
        return Dropped() + relay.Count(Relay::kAToB, Relay::Fate::Forwarded) +
               relay.Count(Relay::kBToA, Relay::Fate::Forwarded);
    }

    rdtest::UdpImpairmentRelay relay{kRelaySeed};
    UdpEnd client;
    UdpEnd router;
};

enum class Path { Tcp, Udp, UdpLossy };

const char* PathName(Path path)
{
    switch (path) {
    case Path::Tcp:
        return "TCP";
    case Path::Udp:
        return "UDP";
    case Path::UdpLossy:
        return "UDP 2% loss";
    }
    return "";
}

// The session of the TCP rounds (the shared path's own) and a second one, whose controlling side
// takes the frames over its UDP link to the router.
struct World : ScreenSession {
    World()
    {
        if (!ready)
            return;
        ready = false;
        if (!overUdp.Connect(router, 2, problem))
            return;
        // Over UDP data packets are not numbered by the connection: the data layers find and ask
        // for lost ones, so both sides' data layers talk to each other.
        overUdp.TalkBack();
        link.emplace(*overUdp.controlling);
        ready = true;
    }
    ~World()
    {
        if (overUdp.controlling)
            overUdp.controlling->Divert({});
        link.reset();
        overUdp.Close();
    }

    RoutedPair overUdp{kIdA + 1, kIdB + 1};
    std::optional<UdpLink> link;
    // The first frame's pixels over TCP; every frame decodes to them.
    uint32_t pixelsCrc = 0;
    std::string mismatch;
    // A frame over UDP that never arrived leaves that session's data stream waiting for it: the
    // UDP rounds stop there, and the lossy rounds run last.
    std::string stall;
    uint64_t framesChecked = 0;
    std::map<Path, uint64_t> frames;
};

World& TheWorld()
{
    static World world;
    return world;
}

// One frame over the path, untimed: false with the reason when it did not arrive whole or decoded
// to other pixels.
bool CheckedFrame(World& w, Path path, FrameTimes& times, std::string& failure)
{
    RoutedPair& pair = path == Path::Tcp ? static_cast<RoutedPair&>(w) : w.overUdp;
    if (!w.PassFrame(pair, times, nullptr, failure)) {
        if (path != Path::Tcp && w.stall.empty())
            w.stall = "frame " + std::to_string(w.frames[path] + 1) + " over " + PathName(path) + ": " + failure;
        return false;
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
        return false;
    }
    return true;
}

void Round(benchmark::State& state, Path path)
{
    World& w = TheWorld();
    if (path != Path::Tcp && !w.stall.empty()) {
        state.SkipWithError("the data stream waits for a lost packet");
        return;
    }
    const uint64_t dropped = w.link->Dropped(), datagrams = w.link->Datagrams();
    const int32_t resent = w.overUdp.session->PacketTracerInstance->ResendRequestCount();
    std::string failure;
    std::vector<double> seconds;
    for (auto _ : state) {
        FrameTimes times;
        if (!CheckedFrame(w, path, times, failure)) {
            state.SkipWithError(failure.c_str());
            break;
        }
        seconds.push_back(times.capture + times.encode + times.send + times.wait);
        state.SetIterationTime(seconds.back());
    }
    // Beside the mean: a few slow frames (a lost packet waits for the next one to show the gap)
    // raise it above the median.
    if (!seconds.empty()) {
        std::sort(seconds.begin(), seconds.end());
        state.counters["median_ms"] = 1e3 * seconds[seconds.size() / 2];
    }
    if (path != Path::Tcp) {
        state.counters["dropped"] = double(w.link->Dropped() - dropped);
        state.counters["datagrams"] = double(w.link->Datagrams() - datagrams);
        state.counters["resent"] = double(w.overUdp.session->PacketTracerInstance->ResendRequestCount() - resent);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_Tcp(benchmark::State& state) { Round(state, Path::Tcp); }
void BM_Udp(benchmark::State& state) { Round(state, Path::Udp); }
void BM_UdpLossy(benchmark::State& state) { Round(state, Path::UdpLossy); }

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
    if (!CheckedFrame(w, Path::Udp, times, failure)) {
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
    w.link->Impair(kLoss);
    const std::vector<rdbench::RoundEntry> lossy = {{"udp 2% loss", BM_UdpLossy}};
    rdbench::RegisterRounds(lossy, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
        run.Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kLossyFrames);
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (!w.mismatch.empty()) {
        std::printf("ScreenFrameUdpBench: FAILED: %s\n", w.mismatch.c_str());
        return 1;
    }
    const double tcp = reporter.Median("tcp"), udp = reporter.Median("udp"), lost = reporter.Median("udp 2% loss");
    std::printf("1920 x 1080 frame captured, encoded (%u tiles, %u JPEG, %.2f MB of commands), sent by the data "
                "sender, relayed by the router and decoded, medians of %d rounds: over TCP %.1f frames/s, over the "
                "UDP carrier to the router %.1f frames/s, UDP at %.2f x TCP (target 0.8)\n",
                w.last.tiles, w.last.jpegTiles, double(times.bytes) / 1e6, rdbench::kRounds, tcp, udp,
                rdbench::Ratio(udp, tcp));
    if (w.stall.empty())
        std::printf("  with %.0f%% of the datagrams dropped each way: %.1f frames/s (%.2f x TCP), median of %d rounds "
                    "of %d frames\n",
                    100 * kLoss, lost, rdbench::Ratio(lost, tcp), rdbench::kRounds, kLossyFrames);
    else
        std::printf("  STALLED over UDP after %llu frames at 0%% and %llu at %.0f%% loss: %s (a data packet lost on "
                    "the UDP leg is asked for again only when a later one shows the gap)\n",
                    static_cast<unsigned long long>(w.frames[Path::Udp]),
                    static_cast<unsigned long long>(w.frames[Path::UdpLossy]), 100 * kLoss, w.stall.c_str());
    std::printf("  every one of %llu frames that arrived decoded to the pixels of the first (CRC-32 %08x)\n",
                static_cast<unsigned long long>(w.framesChecked), w.pixelsCrc);
    return 0;
}
