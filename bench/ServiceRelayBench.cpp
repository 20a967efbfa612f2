// Commands per second, and the 99th percentile of send-to-arrival, of a relay through the IPC
// server: a GUI link sends commands addressed to the desktop process (destination mask 4), the
// network side's server relays them within the sender's OS session, and a desktop link takes them.
// Both links pass the full handshake over loopback TCP to a CInterProcessNetwork in this process,
// and they and the server share the one I/O worker, so the figures are a lower bound of the same
// relay between three processes. Beside it, in the same run, a raw asio echo of the same frame
// bytes on one io_context thread: a client and an echo server, one worker, the same two socket
// hops. Each iteration sends a batch and waits until all of it has arrived; the time stamp of
// each command (a parameter; for the echo, the moment the batch's write began) gives its latency.
#include "core/BCommand.h"
#include "ipc/CIOService.h"
#include "ipc/InterProcessBase.h"
#include "ipc/IpcFrame.h"
#include "ipc/IpcHandshake.h"
#include "network/CInterProcessNetwork.h"
#include "network/CTerminalServer.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformationManager.h"
#include "settings/Settings.h"
#include "support/RoundRates.h"

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace servicerelaybench {

using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 64;
// The class the relayed commands have: one the server carries out only when addressed to it.
constexpr uint8_t kRelayedClass = BCommand::ClassMeeting;
constexpr uint8_t kRelayedType = 77;
constexpr uint8_t kParamPayload = 1;
constexpr uint8_t kParamStamp = 2;

int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

BCommand RelayedCommand(int64_t payloadBytes)
{
    BCommand command(kRelayedType, kRelayedClass);
    const std::vector<uint8_t> payload(std::size_t(payloadBytes), 0x5a);
    command.SetParam(kParamPayload, payload.data(), int32_t(payload.size()));
    command.SetParamInt64(kParamStamp, 0);
    return command;
}

// What arrived of the current batch, and each arrival's latency.
struct Arrivals {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t count = 0;
    uint64_t target = 0;
    std::vector<int64_t> latencies;

    void Reset()
    {
        std::lock_guard held(lock);
        count = 0;
        target = 0;
        latencies.clear();
    }
    void Add(int64_t latency)
    {
        bool reached = false;
        {
            std::lock_guard held(lock);
            latencies.push_back(latency);
            reached = ++count >= target;
        }
        if (reached)
            changed.notify_all();
    }
    void WaitFor(uint64_t wanted)
    {
        std::unique_lock held(lock);
        target = wanted;
        changed.wait(held, [&] { return count >= target; });
    }
    // In microseconds.
    double P99()
    {
        std::lock_guard held(lock);
        if (latencies.empty())
            return 0;
        const std::size_t at = latencies.size() * 99 / 100;
        std::nth_element(latencies.begin(), latencies.begin() + std::ptrdiff_t(at), latencies.end());
        return double(latencies[at]) / 1000.0;
    }
};

// A local process's end of the link: the GUI sends, the desktop process counts what reaches it.
class BenchLink final : public InterProcessBase {
public:
    BenchLink(uint32_t type, uint16_t port, Arrivals* arrivals)
        : InterProcessBase(type, {}, port), m_arrivals(arrivals)
    {
    }

protected:
    void ProcessControlCommand(const std::shared_ptr<BCommand>& command) override
    {
        if (command->GetType() == rdinterprocessbase::IpcControl::InitIPCResponse)
            ReceivedInitIpcResponse(*command);
        else
            InterProcessBase::ProcessControlCommand(command);
    }
    void ProcessMeetingCommand(const std::shared_ptr<BCommand>& command) override
    {
        if (m_arrivals && command->GetType() == kRelayedType)
            m_arrivals->Add(Now() - command->GetParamInt64(kParamStamp).value);
    }
    void EventConnectFailed() override { SetStartResult(StartFailed); }
    void EventReadFailed() override {}
    void TerminateProcess() override {}

private:
    Arrivals* const m_arrivals;
};

// The network side's IPC server on a port the system picks, and this user's GUI and desktop
// process linked to it.
class Relay {
public:
    Relay()
    {
        m_settings->SetProperty(rdhelper::Settings::kIPCPortService, int32_t(0), false, rdhelper::ChangedByLogic);
        rdnetwork::MachineSettingsInstance.Set(m_settings);
        rdnetwork::CTerminalServer::SetInstance(m_terminal);
        rdnetwork::RDSessionInformationManager::CreateInstance();
        rdnetwork::InterProcessNetworkInstance.Set(m_server);
        m_server->Start(1);
        const uint16_t port = m_server->GetPort();
        if (port == 0)
            throw std::runtime_error("the IPC server does not listen");
        m_desktop = std::make_shared<BenchLink>(InterProcessBase::ProcessTypeDesktop, port, &arrivals);
        m_gui = std::make_shared<BenchLink>(InterProcessBase::ProcessTypeGUI, port, nullptr);
        if (!m_desktop->StartCommunication(port, false) || !m_gui->StartCommunication(port, false))
            throw std::runtime_error("a link did not initialise");
        m_desktop->ProcessQueuedCommands(true);
        m_gui->ProcessQueuedCommands(true);
        // Until the server knows the desktop process, what the GUI sends it would be kept back.
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (!(m_gui->GetConnectedProcesses() & InterProcessBase::ProcessTypeDesktop) && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Relay()
    {
        m_gui->StopCommunication(rdinterprocessbase::DisconnectReason::UserEnd);
        m_desktop->StopCommunication(rdinterprocessbase::DisconnectReason::UserEnd);
        m_server->Stop();
        rdnetwork::InterProcessNetworkInstance.Reset();
        rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown();
        rdnetwork::CTerminalServer::SetInstance(nullptr);
        rdnetwork::MachineSettingsInstance.Reset();
    }

    void Send(BCommand& command)
    {
        command.SetParamInt64(kParamStamp, Now());
        m_gui->SendCommand(command, InterProcessBase::ProcessTypeDesktop, {}, 0, false);
    }

    Arrivals arrivals;

private:
    std::shared_ptr<rdnetwork::MachineSettings> m_settings = std::make_shared<rdnetwork::MachineSettings>();
    std::shared_ptr<rdnetwork::CTerminalServer> m_terminal =
        std::make_shared<rdnetwork::CTerminalServer>([] { return int64_t(-1); });
    std::shared_ptr<rdnetwork::CInterProcessNetwork> m_server = std::make_shared<rdnetwork::CInterProcessNetwork>();
    std::shared_ptr<BenchLink> m_gui;
    std::shared_ptr<BenchLink> m_desktop;
};

Relay* g_relay = nullptr;
// Each run's p99 in microseconds, by entry and payload size.
std::map<std::string, std::vector<double>> g_p99;

double MedianP99(const std::string& name)
{
    std::vector<double>& values = g_p99[name];
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_Ours(benchmark::State& state)
{
    Relay& relay = *g_relay;
    BCommand command = RelayedCommand(state.range(0));
    relay.arrivals.Reset();
    uint64_t sent = 0;
    for (auto _ : state) {
        // One command sent again and again: the link numbers it once and frames it at each send.
        for (int i = 0; i < kBatch; ++i)
            relay.Send(command);
        sent += kBatch;
        relay.arrivals.WaitFor(sent);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
    const double p99 = relay.arrivals.P99();
    state.counters["p99_us"] = p99;
    g_p99["ours/" + std::to_string(state.range(0))].push_back(p99);
}

// The raw yardstick: an echo server and its client on one io_context with one thread. The client
// writes the batch's frames in one write, stamped with its start (the links' commands are stamped
// one by one as the batch is sent), and counts the frames that come back whole: what the kernel
// and asio alone cost for these bytes.
class RawEcho {
public:
    explicit RawEcho(const BCommand& command)
    {
        namespace asio = boost::asio;
        using asio::ip::tcp;
        // The same bytes as the GUI's link puts on the wire: its request number, sender and
        // destination marks.
        BCommand stamped = command;
        stamped.SetParamU32(InterProcessBase::ParamSenderType, InterProcessBase::ProcessTypeGUI);
        stamped.SetParamU32(InterProcessBase::ParamDestination, InterProcessBase::ProcessTypeDesktop);
        stamped.SetParamU32(BCommand::ParamRequestId, 1);
        stamped.SetParamInt64(kParamStamp, Now());
        const rdhelper::ByteArrayTuple frame = rdhelper::BuildIpcFrame(stamped);
        m_frameBytes = frame.length;
        for (int i = 0; i < kBatch; ++i)
            m_batch.insert(m_batch.end(), frame.data.get(), frame.data.get() + frame.length);
        tcp::acceptor acceptor(m_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        m_client.connect(acceptor.local_endpoint());
        acceptor.accept(m_peer);
        m_client.set_option(tcp::no_delay(true));
        m_peer.set_option(tcp::no_delay(true));
        Echo();
        ReadBack();
        m_worker = std::thread([this] { m_io.run(); });
    }
    ~RawEcho()
    {
        boost::asio::post(m_io, [this] {
            boost::system::error_code ignored;
            m_client.close(ignored);
            m_peer.close(ignored);
        });
        m_guard.reset();
        m_worker.join();
    }

    // Sends one batch and waits until all of it is back.
    void Round()
    {
        boost::asio::post(m_io, [this] { WriteBatch(); });
        m_expected += kBatch;
        m_arrivals.WaitFor(m_expected);
    }
    Arrivals& Counted() { return m_arrivals; }

private:
    // Everything below runs on the io_context's one thread.
    void WriteBatch()
    {
        m_batchStarted = Now();
        boost::asio::async_write(m_client, boost::asio::buffer(m_batch), [](const boost::system::error_code&, std::size_t) {});
    }
    void Echo()
    {
        m_peer.async_read_some(boost::asio::buffer(m_echoBuffer), [this](const boost::system::error_code& error,
                                                                        std::size_t read) {
            if (error)
                return;
            boost::asio::async_write(m_peer, boost::asio::buffer(m_echoBuffer.data(), read),
                                     [this](const boost::system::error_code& written, std::size_t) {
                                         if (!written)
                                             Echo();
                                     });
        });
    }
    void ReadBack()
    {
        m_client.async_read_some(boost::asio::buffer(m_readBuffer), [this](const boost::system::error_code& error,
                                                                          std::size_t read) {
            if (error)
                return;
            m_partial += read;
            while (m_partial >= m_frameBytes) {
                m_partial -= m_frameBytes;
                m_arrivals.Add(Now() - m_batchStarted);
            }
            ReadBack();
        });
    }

    boost::asio::io_context m_io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_guard =
        boost::asio::make_work_guard(m_io);
    boost::asio::ip::tcp::socket m_client{m_io};
    boost::asio::ip::tcp::socket m_peer{m_io};
    std::vector<uint8_t> m_batch;
    std::size_t m_frameBytes = 0;
    std::vector<uint8_t> m_echoBuffer = std::vector<uint8_t>(65536);
    std::vector<uint8_t> m_readBuffer = std::vector<uint8_t>(65536);
    std::size_t m_partial = 0;
    int64_t m_batchStarted = 0;
    Arrivals m_arrivals;
    // The bench's own thread's count of what it sent.
    uint64_t m_expected = 0;
    std::thread m_worker;
};

void BM_RawAsioEcho(benchmark::State& state)
{
    RawEcho echo(RelayedCommand(state.range(0)));
    for (auto _ : state)
        echo.Round();
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
    const double p99 = echo.Counted().P99();
    state.counters["p99_us"] = p99;
    g_p99["raw_asio_echo/" + std::to_string(state.range(0))].push_back(p99);
}

} // namespace servicerelaybench

int main(int argc, char** argv)
{
    using namespace servicerelaybench;
    benchmark::Initialize(&argc, argv);
    rdhelper::CIOService::GetIOService();
    {
        Relay relay;
        g_relay = &relay;
        const std::vector<int> sizes = {64, 1024, 65536};
        const auto medians = rdbench::RunBesideYardstickByCount(
            sizes, "raw_asio_echo", BM_Ours, BM_RawAsioEcho,
            [](benchmark::internal::Benchmark& run) { run.MinTime(0.2)->UseRealTime(); });
        std::printf("Relay GUI -> service -> desktop process beside a raw asio loopback echo of the same frames "
                    "(medians of %d rounds; all ends share one I/O worker, so ours is a lower bound of a "
                    "three-process relay)\n",
                    rdbench::kRounds);
        for (const auto& m : medians)
            std::printf("  %5d B: ours %.0f commands/s, p99 %.0f us; echo %.0f commands/s, p99 %.0f us; "
                        "ratio %.2f%s\n",
                        m.count, m.ours, MedianP99("ours/" + std::to_string(m.count)), m.yardstick,
                        MedianP99("raw_asio_echo/" + std::to_string(m.count)), rdbench::Ratio(m.ours, m.yardstick),
                        m.count == 65536 ? " (target at least 0.50)" : "");
        g_relay = nullptr;
    }
    rdhelper::CIOService::StopOnce();
    rdhelper::CIOService::DestroyOnce();
    benchmark::Shutdown();
    return 0;
}
