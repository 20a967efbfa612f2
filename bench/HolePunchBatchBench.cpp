// One batch of 25 punches through the socket regions' send queue of a UDP connection on a real
// loopback socket, one datagram in flight (each send starts on the connection's strand once the
// previous one has completed), beside a plain loop of 25 sendto calls of datagrams of the same size
// to the same loopback port. A batch counts as done when the send region has found its queue
// empty. A thread drains the receiving socket for both. main prints the medians, the ratio and the
// 3x target's verdict.
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "ipc/CStrand.h"
#include "transport/CUdpConnection.h"
#include "transport/UdpPingPacket.h"
#include "transport/UdpSocketRegions.h"

#include "support/RoundRates.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

namespace sm = rdasiolib::rdudpsm;
namespace msmf = boost::msm::front;

constexpr double kTarget = 3.0;
constexpr int kPunches = 25;

// A loopback socket on a free port, read on a thread of its own until it is told to stop.
class DrainedReceiver {
public:
    DrainedReceiver()
    {
        m_Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        const int buffer = 1 << 20;
        setsockopt(m_Fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        if (bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(m_Fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("receiver");
        port = ntohs(address.sin_port);
        m_Drain = std::thread([this] {
            std::vector<char> datagram(65536);
            while (!m_Stop.load(std::memory_order_relaxed))
                if (recv(m_Fd, datagram.data(), datagram.size(), 0) < 0)
                    break;
        });
    }
    ~DrainedReceiver()
    {
        m_Stop = true;
        // An empty datagram wakes the reader.
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = Address();
        sendto(fd, "", 0, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        close(fd);
        m_Drain.join();
        close(m_Fd);
    }
    DrainedReceiver(const DrainedReceiver&) = delete;
    DrainedReceiver& operator=(const DrainedReceiver&) = delete;

    sockaddr_in Address() const
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    uint16_t port = 0;

private:
    int m_Fd = -1;
    std::atomic<bool> m_Stop{false};
    std::thread m_Drain;
};

// The punch of a batch: a CMD_UDPPING of the record's size with the punch's fields set.
rdhelper::CCommand PunchCommand(uint16_t port)
{
    rdasiolib::UdpPingPacket punch(rdasiolib::UdpPingPacket::kPunch);
    punch.SetAddressText("127.0.0.1");
    punch.SetFirstPort(port);
    return punch.ToCommand();
}

struct Idle : msmf::state<sm::StateBase> {};

struct CountBatch {
    template <class Event, class Fsm, class Source, class Target>
    void operator()(const Event&, Fsm& fsm, Source&, Target&) const
    {
        fsm.batches.fetch_add(1, std::memory_order_release);
        fsm.batches.notify_one();
    }
};

struct BatchFront;
using BatchMachine = boost::msm::back::state_machine<BatchFront>;

// The shared regions and one region of its own that counts the batches the send region finished.
struct BatchFront : sm::SocketRegionsFront<BatchFront> {
    explicit BatchFront(std::shared_ptr<rdasiolib::EmergingUdpConnection> connection)
        : SocketRegionsFront(std::move(connection), nullptr, nullptr, true)
    {
    }
    using initial_state = sm::SocketInitialStates<Idle>;
    using transition_table =
        sm::SocketRegionTable<boost::mpl::vector<msmf::Row<Idle, sm::AllPacketsSent, msmf::none, CountBatch, msmf::none>>>;
    void DispatchCmd(const rdhelper::CCommand&, const rdasiolib::IUdpSocket::Endpoint&) {}

    std::atomic<uint64_t> batches{0};
};

void BM_Batch(benchmark::State& state)
{
    DrainedReceiver receiver;
    const auto connection = rdasiolib::CUdpConnection::CreatePlc();
    const auto emerging =
        std::make_shared<rdasiolib::EmergingUdpConnection>(rdasiolib::MakeUdpConnectionSetup(connection), nullptr);
    // Not started: the establish timer stays unarmed, so no time-out can end the machine mid-run.
    const auto machine = std::make_shared<BatchMachine>(emerging);
    const rdhelper::CCommand punch = PunchCommand(receiver.port);
    const rdasiolib::IUdpSocket::Endpoint destination(boost::asio::ip::address_v4::loopback(), receiver.port);
    rdhelper::CStrand& strand = connection->GetStrand();
    for (auto _ : state) {
        const uint64_t before = machine->batches.load(std::memory_order_acquire);
        // Built on the strand, as the punching builds its batch there.
        strand.Post([&] {
            auto queue = std::make_shared<sm::SendQueue>();
            for (int i = 0; i < kPunches; ++i)
                queue->push_back({emerging->MakeDatagram(punch), destination, 0});
            machine->process_event(sm::SendingStarted{queue});
        });
        for (uint64_t now = before; now == before; now = machine->batches.load(std::memory_order_acquire))
            machine->batches.wait(now, std::memory_order_acquire);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    std::atomic<bool> closed{false};
    strand.Post([&] {
        sm::StopMachine(*machine);
        closed = true;
        closed.notify_one();
    });
    closed.wait(false);
    connection->Close(false);
}

// The size the connection gives a punch's datagram.
std::size_t PunchDatagramSize()
{
    const auto connection = rdasiolib::CUdpConnection::CreatePlc();
    const auto emerging =
        std::make_shared<rdasiolib::EmergingUdpConnection>(rdasiolib::MakeUdpConnectionSetup(connection), nullptr);
    std::atomic<std::size_t> size{0};
    connection->GetStrand().Post([&] {
        size = emerging->MakeDatagram(PunchCommand(0))->DatagramData().TotalSize();
        size.notify_one();
    });
    size.wait(0);
    connection->Close(false);
    return size;
}

// Set in main, before any run.
std::size_t g_DatagramSize = 0;

void BM_Sendto(benchmark::State& state)
{
    DrainedReceiver receiver;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = receiver.Address();
    std::vector<char> datagram(g_DatagramSize, 0);
    datagram[0] = 5;
    for (auto _ : state)
        for (int i = 0; i < kPunches; ++i)
            benchmark::DoNotOptimize(sendto(fd, datagram.data(), datagram.size(), 0,
                                            reinterpret_cast<const sockaddr*>(&address), sizeof address));
    state.SetItemsProcessed(int64_t(state.iterations()));
    close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    // Nothing the regions could log is measured.
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    benchmark::Initialize(&argc, argv);
    g_DatagramSize = PunchDatagramSize();
    rdbench::RegisterRounds({{"sendto", BM_Sendto}, {"batch", BM_Batch}},
                            [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
                                run.Unit(benchmark::kMicrosecond)->MinTime(0.2)->UseRealTime();
                            });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double batch = rdbench::NanosecondsPer(reporter.Median("batch")) / 1000;
    const double raw = rdbench::NanosecondsPer(reporter.Median("sendto")) / 1000;
    const double ratio = rdbench::Ratio(batch, raw);
    std::printf("%d punches of %zu bytes to a loopback port (medians of %d rounds): batch %.1f us beside sendto %.1f us; "
                "ratio %.2f (target %.0fx): %s\n",
                kPunches, g_DatagramSize, rdbench::kRounds, batch, raw, ratio, kTarget,
                ratio > 0 && ratio <= kTarget ? "met" : "missed");
    benchmark::Shutdown();
    return 0;
}
