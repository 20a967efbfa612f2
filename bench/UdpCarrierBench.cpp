// Two sessions' UDP carriers on loopback carrying 1008-byte commands (numbered data streams, so
// every one goes through the send window, the acknowledgements and the receive cache), beside a
// raw UDP socket pair with the same datagram sizes: asio send_to/receive_from in bursts of 32, and
// sendmmsg/recvmmsg of 32 at a time. Throughput in commands a second, and one command's trip
// from the sending thread to the partner's handler with its p50 and p99 in microseconds. The raw
// pairs run first, so that the carrier's runs report their rate as a share of the raw ones'
// ("x_raw_asio", "x_raw_mmsg") and the round trip's bound ("p50_bound_us": twice the raw p50
// plus 50). The relayed runs put the impairment relay of the tests into both paths, dropping
// 0%, 2% and 5% each way (the argument, in tenths of a percent): the raw pair counts what
// arrives, the carriers must deliver every command once and in order, and each lossy carrier row
// reports its rate as a share of the carrier's own row through the relay without loss
// ("x_own_0pct"; wanted at 2%: 0.3 or more). "window_Mbit_at_100ms" is what the 40960-byte send
// window allows on a path of 100 ms round trip; nothing here changes it.
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LittleEndian.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "transport/CUdpConnection.h"
#include "transport/CarrierFactory.h"
#include "transport/CarrierProducerContainer.h"
#include "transport/IProcessCommandHandler.h"
#include "transport/RemoteSession.h"
#include "transport/UdpCarrier.h"
#include "transport/UdpStatistics.h"
#include "transport/PacketFlowControl.h"
#include "support/UdpImpairmentRelay.h"

#include <benchmark/benchmark.h>
#include <boost/asio/ip/udp.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using rdasiolib::CUdpConnection;
using rdasiolib::RemoteSession;

constexpr std::size_t kFrameSize = 1008;
constexpr std::size_t kPayload = kFrameSize - rdhelper::CCommand::V1HeaderSize;
constexpr int kBurst = 32;
constexpr int kCommandsPerRound = 2000;
// Through the relay the sender stays up to this many commands ahead of the partner's handler, so
// that a loss is found by the datagrams after it, as in a steady stream; the last ones are
// waited for after the timed part ("drain_ms").
constexpr uint64_t kLossyLead = 4000;
constexpr auto kDeliveryLimit = std::chrono::seconds(30);

// Filled by the raw pairs' runs, which come first.
double g_RawAsioRate = 0;
double g_RawMmsgRate = 0;
double g_RawP50 = 0;
// The carrier's rate through the relay without loss, filled by its 0% row.
double g_CarrierRelayRate = 0;

// Counts the data-stream commands and checks that their numbers follow each other.
class CountingHandler : public rdasiolib::IProcessCommandHandler {
public:
    using IProcessCommandHandler::IProcessCommandHandler;
    void CmdDataStream(const rdhelper::CCommand& command) override
    {
        const uint32_t sequence = command.GetLength() >= 8 ? rdhelper::ReadLittleEndian<uint32_t>(command.GetData() + 4) : 0;
        if (sequence != m_Next)
            disorder.fetch_add(1, std::memory_order_relaxed);
        m_Next = sequence + 1;
        received.fetch_add(1, std::memory_order_release);
    }
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> disorder{0};

private:
    uint32_t m_Next = 1;
};

void RunOnStrand(rdhelper::CStrand& strand, const std::function<void()>& work)
{
    std::promise<void> done;
    strand.Post([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

struct CarrierEnd {
    CarrierEnd()
    {
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [](RemoteSession& made) { return std::make_unique<CountingHandler>(made); };
        factories.carrierProducerContainer = rdasiolib::CreateDefaultCarrierProducerContainer;
        session = std::make_shared<RemoteSession>(RemoteSession::Dir_Outgoing, factories);
        connection = CUdpConnection::CreatePlc();
        connection->ActivateUdpTransmissionControl();
    }
    ~CarrierEnd()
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
    // Straight to the partner, or to the relay's port that faces this side.
    void Link(CarrierEnd& partner, uint16_t via = 0)
    {
        const uint16_t port = via != 0 ? via : partner.Port();
        const uint16_t tag = partner.connection->GetLocalTag();
        RunOnStrand(connection->GetStrand(), [&] {
            connection->GetUdpSocket().GetRemoteEndpoint() = {boost::asio::ip::address_v4::loopback(), port};
            connection->AdoptSocketEndpoint();
            connection->SetPartnerTag(tag);
        });
        carrier = rdasiolib::CarrierFactory::CreateUdpCarrier(session, connection, rdhelper::CarrierType::UdpToPartner,
                                                              false);
        session->AddCarrier(carrier);
        connection->StartReading();
    }
    CountingHandler& Handler() { return static_cast<CountingHandler&>(*session->GetProcessCommandHandler()); }

    std::shared_ptr<RemoteSession> session;
    std::shared_ptr<CUdpConnection> connection;
    std::shared_ptr<rdasiolib::Carrier> carrier;
};

// A data-stream command of stream 1 with that sequence number, 1008 bytes framed.
rdhelper::CCommand StreamCommand(uint32_t sequence)
{
    std::vector<uint8_t> payload(kPayload, 0x5a);
    rdhelper::WriteLittleEndian<uint32_t>(payload.data(), 0);
    rdhelper::WriteLittleEndian<uint32_t>(payload.data() + 4, sequence);
    rdhelper::WriteLittleEndian<uint32_t>(payload.data() + 8, 1);
    return rdhelper::CCommand(rdhelper::CMD_DATA_STREAM, payload.data(), uint32_t(payload.size()));
}

bool WaitFor(const std::atomic<uint64_t>& count, uint64_t target)
{
    const auto limit = Clock::now() + kDeliveryLimit;
    while (count.load(std::memory_order_acquire) < target)
        if (Clock::now() > limit)
            return false;
        else
            std::this_thread::yield();
    return true;
}

void ReportShares(benchmark::State& state, double rate)
{
    if (g_RawAsioRate > 0)
        state.counters["x_raw_asio"] = rate / g_RawAsioRate;
    if (g_RawMmsgRate > 0)
        state.counters["x_raw_mmsg"] = rate / g_RawMmsgRate;
}

// The relayed rows' argument: tenths of a percent dropped.
double LossOf(const benchmark::State& state)
{
    return double(state.range(0)) / 1000.0;
}

void LabelLoss(benchmark::State& state)
{
    char label[32];
    std::snprintf(label, sizeof label, "%.0f%% loss", 100 * LossOf(state));
    state.SetLabel(label);
}

rdtest::UdpImpairmentRelay::Impairment Loss(double drop)
{
    rdtest::UdpImpairmentRelay::Impairment impairment;
    impairment.drop = drop;
    return impairment;
}

// The p50, 0 without samples.
double ReportLatency(benchmark::State& state, std::vector<double>& micros)
{
    if (micros.empty())
        return 0;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    return micros[micros.size() / 2];
}

double Rate(uint64_t count, Clock::time_point start)
{
    return double(count) / std::chrono::duration<double>(Clock::now() - start).count();
}

// Rounds of commands from a to b, each waited for until b has all of them but `lead`; then,
// untimed, the rest. The timed rate; 0 when the run failed.
double RunCarrierThroughput(benchmark::State& state, CarrierEnd& a, CarrierEnd& b, uint64_t lead)
{
    uint32_t sequence = 0;
    uint64_t expected = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        for (int i = 0; i < kCommandsPerRound; ++i)
            a.carrier->SendCmd(StreamCommand(++sequence), {}, {});
        expected += kCommandsPerRound;
        if (!WaitFor(b.Handler().received, expected > lead ? expected - lead : 0)) {
            state.SkipWithError("commands were not delivered");
            return 0;
        }
    }
    const uint64_t timed = b.Handler().received;
    const double rate = Rate(timed, start);
    ReportShares(state, rate);
    const auto drain = Clock::now();
    if (!WaitFor(b.Handler().received, expected)) {
        state.SkipWithError("commands were not delivered");
        return 0;
    }
    if (b.Handler().disorder != 0 || b.Handler().received != expected) {
        state.SkipWithError("commands were repeated or out of order");
        return 0;
    }
    state.SetItemsProcessed(int64_t(timed));
    state.SetBytesProcessed(int64_t(timed * kFrameSize));
    if (lead != 0)
        state.counters["drain_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - drain).count();
    const rdasiolib::CUdpConnection& sender = *a.connection;
    state.counters["resent"] = double(sender.GetStatisticTotal(rdasiolib::UdpStatistics::kPerformedResends));
    state.counters["window_Mbit_at_100ms"] = rdasiolib::PacketFlowControl::kSendCacheCapacity * 8.0 / 0.1 / 1e6;
    return rate;
}

void BM_UdpCarrierThroughput(benchmark::State& state)
{
    CarrierEnd a, b;
    a.Link(b);
    b.Link(a);
    RunCarrierThroughput(state, a, b, 0);
}

void BM_UdpCarrierThroughputLossy(benchmark::State& state)
{
    LabelLoss(state);
    CarrierEnd a, b;
    rdtest::UdpImpairmentRelay relay(7);
    relay.SetPeers(a.Port(), b.Port());
    relay.SetImpairment(rdtest::UdpImpairmentRelay::kAToB, Loss(LossOf(state)));
    relay.SetImpairment(rdtest::UdpImpairmentRelay::kBToA, Loss(LossOf(state)));
    a.Link(b, relay.GetPortForA());
    b.Link(a, relay.GetPortForB());
    const double rate = RunCarrierThroughput(state, a, b, kLossyLead);
    if (state.range(0) == 0)
        g_CarrierRelayRate = rate;
    if (g_CarrierRelayRate > 0)
        state.counters["x_own_0pct"] = rate / g_CarrierRelayRate;
    state.counters["dropped"] = double(relay.Count(rdtest::UdpImpairmentRelay::kAToB, rdtest::UdpImpairmentRelay::Fate::Dropped) +
                                       relay.Count(rdtest::UdpImpairmentRelay::kBToA, rdtest::UdpImpairmentRelay::Fate::Dropped));
}

void BM_UdpCarrierOneCommand(benchmark::State& state)
{
    CarrierEnd a, b;
    a.Link(b);
    b.Link(a);
    uint32_t sequence = 0;
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = Clock::now();
        a.carrier->SendCmd(StreamCommand(++sequence), {}, {});
        if (!WaitFor(b.Handler().received, sequence)) {
            state.SkipWithError("a command was not delivered");
            return;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ReportLatency(state, micros);
    if (g_RawP50 > 0)
        state.counters["p50_bound_us"] = 2 * g_RawP50 + 50;
}

struct RawPair {
    boost::asio::io_context service;
    boost::asio::ip::udp::socket sender{service, {boost::asio::ip::udp::v4(), 0}};
    boost::asio::ip::udp::socket receiver{service, {boost::asio::ip::address_v4::loopback(), 0}};
    boost::asio::ip::udp::endpoint to = receiver.local_endpoint();
    std::array<uint8_t, kFrameSize + 11> datagram{};
    std::array<uint8_t, 65535> room{};

    RawPair()
    {
        receiver.set_option(boost::asio::socket_base::receive_buffer_size(131072));
        sender.set_option(boost::asio::socket_base::send_buffer_size(131072));
    }
};

void BM_RawAsioUdpPair(benchmark::State& state)
{
    RawPair pair;
    boost::asio::ip::udp::endpoint from;
    int64_t datagrams = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i)
            pair.sender.send_to(boost::asio::buffer(pair.datagram), pair.to);
        for (int i = 0; i < kBurst; ++i)
            benchmark::DoNotOptimize(pair.receiver.receive_from(boost::asio::buffer(pair.room), from));
        datagrams += kBurst;
    }
    g_RawAsioRate = Rate(uint64_t(datagrams), start);
    state.SetItemsProcessed(datagrams);
    state.SetBytesProcessed(datagrams * int64_t(kFrameSize));
}

void BM_RawMmsgUdpPair(benchmark::State& state)
{
    RawPair pair;
    const sockaddr* to = pair.to.data();
    std::array<iovec, kBurst> out{}, in{};
    std::array<mmsghdr, kBurst> sent{}, received{};
    std::vector<std::array<uint8_t, 2048>> rooms(kBurst);
    for (int i = 0; i < kBurst; ++i) {
        out[i] = {pair.datagram.data(), pair.datagram.size()};
        sent[i].msg_hdr.msg_name = const_cast<sockaddr*>(to);
        sent[i].msg_hdr.msg_namelen = socklen_t(pair.to.size());
        sent[i].msg_hdr.msg_iov = &out[i];
        sent[i].msg_hdr.msg_iovlen = 1;
        in[i] = {rooms[i].data(), rooms[i].size()};
        received[i].msg_hdr.msg_iov = &in[i];
        received[i].msg_hdr.msg_iovlen = 1;
    }
    const int sending = pair.sender.native_handle();
    const int receiving = pair.receiver.native_handle();
    int64_t datagrams = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        int left = kBurst;
        while (left > 0) {
            const int done = sendmmsg(sending, sent.data() + (kBurst - left), unsigned(left), 0);
            if (done <= 0) {
                state.SkipWithError("sendmmsg failed");
                return;
            }
            left -= done;
        }
        left = kBurst;
        while (left > 0) {
            const int done = recvmmsg(receiving, received.data(), unsigned(left), MSG_WAITFORONE, nullptr);
            if (done <= 0) {
                state.SkipWithError("recvmmsg failed");
                return;
            }
            left -= done;
        }
        datagrams += kBurst;
    }
    g_RawMmsgRate = Rate(uint64_t(datagrams), start);
    state.SetItemsProcessed(datagrams);
    state.SetBytesProcessed(datagrams * int64_t(kFrameSize));
}

void BM_RawAsioOneDatagram(benchmark::State& state)
{
    RawPair pair;
    boost::asio::ip::udp::endpoint from;
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = Clock::now();
        pair.sender.send_to(boost::asio::buffer(pair.datagram), pair.to);
        benchmark::DoNotOptimize(pair.receiver.receive_from(boost::asio::buffer(pair.room), from));
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    g_RawP50 = ReportLatency(state, micros);
}

// Through the relay: each datagram carries its number, and the sender keeps at most kRawWindow
// ahead of the highest that arrived, so that it neither overflows the relay's socket nor waits
// for the dropped ones.
void BM_RawAsioUdpPairLossy(benchmark::State& state)
{
    constexpr uint64_t kRawWindow = 32;
    constexpr auto kQuiet = std::chrono::milliseconds(5);
    LabelLoss(state);
    RawPair pair;
    rdtest::UdpImpairmentRelay relay(11);
    relay.SetPeers(pair.sender.local_endpoint().port(), pair.receiver.local_endpoint().port());
    relay.SetImpairment(rdtest::UdpImpairmentRelay::kAToB, Loss(LossOf(state)));
    const boost::asio::ip::udp::endpoint to(boost::asio::ip::address_v4::loopback(), relay.GetPortForA());
    pair.receiver.non_blocking(true);
    boost::asio::ip::udp::endpoint from;
    uint64_t sent = 0, arrived = 0, highest = 0;
    // Takes what has arrived; waits up to kQuiet for more while the sender is too far ahead.
    const auto take = [&](bool untilClose) {
        auto quietUntil = Clock::now() + kQuiet;
        for (;;) {
            boost::system::error_code error;
            const std::size_t size = pair.receiver.receive_from(boost::asio::buffer(pair.room), from, 0, error);
            if (!error && size >= 8) {
                ++arrived;
                highest = std::max(highest, rdhelper::ReadLittleEndian<uint64_t>(pair.room.data()));
                quietUntil = Clock::now() + kQuiet;
                continue;
            }
            if (!(untilClose ? sent > highest : sent - highest > kRawWindow) || Clock::now() > quietUntil)
                return;
            pollfd wait{pair.receiver.native_handle(), POLLIN, 0};
            ::poll(&wait, 1, 1);
        }
    };
    const auto start = Clock::now();
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) {
            rdhelper::WriteLittleEndian<uint64_t>(pair.datagram.data(), ++sent);
            pair.sender.send_to(boost::asio::buffer(pair.datagram), to);
        }
        take(false);
    }
    take(true);
    const double rate = Rate(arrived, start);
    state.SetItemsProcessed(int64_t(arrived));
    state.counters["arrived_per_second"] = rate;
    state.counters["lost_pct"] = sent ? 100.0 * double(sent - arrived) / double(sent) : 0;
}

} // namespace

// The raw pairs first: the carriers' runs report against their rates.
BENCHMARK(BM_RawAsioUdpPair)->UseRealTime();
BENCHMARK(BM_RawMmsgUdpPair)->UseRealTime();
BENCHMARK(BM_RawAsioOneDatagram)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawAsioUdpPairLossy)->Arg(0)->Arg(20)->Arg(50)->UseRealTime();
BENCHMARK(BM_UdpCarrierThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();
// The 0% row first: the lossy ones report against it.
BENCHMARK(BM_UdpCarrierThroughputLossy)->Arg(0)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UdpCarrierOneCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
