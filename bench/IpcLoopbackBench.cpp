// Commands and bytes per second over the local IPC link: a TCP connector pair joined through the
// local accept server, the accepted end echoing every command. Beside it, in the same run, a raw
// loopback TCP echo of the same frame bytes through plain sockets: what the kernel alone costs.
// Each iteration sends a batch of commands and waits until all have come back; each of our runs
// also times the raw echo for as many rounds right after itself and reports the ratio ("of_raw").
#include "core/BCommand.h"
#include "ipc/CLocalAcceptServer.h"
#include "ipc/CTcpProcessConnector.h"
#include "ipc/IpcFrame.h"
#include "ipc/TcpSocketHolder.h"
#include "support/SampleCommands.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

using rdhelper::BCommand;
using rdhelper::CProcessConnector;

namespace {

constexpr int kBatch = 64;

BCommand TinyCommand()
{
    BCommand command(30, BCommand::ClassIpcControl);
    command.SetParamU32(1, 7);
    return command;
}

BCommand Sample(int64_t kind)
{
    return kind == 0 ? TinyCommand() : kind == 1 ? rdbench::SmallCommand() : rdbench::LargeCommand();
}

const char* SampleName(int64_t kind)
{
    return kind == 0 ? "one u32 parameter" : kind == 1 ? "50 small parameters" : "64 KiB parameter";
}

// Counts the echoes that reach the client. The waiting thread is woken only once its whole batch
// is back, as the raw echo's own loop learns it, not for each read on the way.
struct Arrivals {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t count = 0;
    uint64_t target = 0;

    void Add(uint64_t read)
    {
        bool reached = false;
        {
            std::lock_guard held(lock);
            count += read;
            reached = count >= target;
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
};

// A plain-socket echo server on its own thread, for the raw yardstick.
class RawEcho {
public:
    RawEcho()
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listener, 1) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("raw echo set-up failed");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~RawEcho()
    {
        m_thread.join();
        close(m_listener);
    }
    uint16_t Port() const { return m_port; }

private:
    void Serve()
    {
        const int peer = accept(m_listener, nullptr, nullptr);
        std::vector<char> buffer(65536);
        for (;;) {
            const ssize_t n = recv(peer, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = send(peer, buffer.data() + done, size_t(n - done), MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                done += w;
            }
        }
        close(peer);
    }

    int m_listener = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

// The raw echo's client: each round writes the batch's frames and reads them all back.
class RawEchoClient {
public:
    explicit RawEchoClient(const BCommand& command)
    {
        const auto frame = rdhelper::BuildIpcFrame(command);
        for (int i = 0; i < kBatch; ++i)
            m_batch.insert(m_batch.end(), frame.begin(), frame.end());
        m_client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_server.Port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("raw connect failed");
        fcntl(m_client, F_SETFL, O_NONBLOCK);
    }
    ~RawEchoClient() { close(m_client); }
    std::size_t BatchBytes() const { return m_batch.size(); }

    void Round()
    {
        // Writes and reads interleaved, so that neither side's buffers fill up and stall the other.
        size_t written = 0;
        size_t read = 0;
        while (read < m_batch.size()) {
            pollfd wait{m_client, short(POLLIN | (written < m_batch.size() ? POLLOUT : 0)), 0};
            poll(&wait, 1, -1);
            if ((wait.revents & POLLOUT) && written < m_batch.size()) {
                const ssize_t n = send(m_client, m_batch.data() + written, m_batch.size() - written, MSG_NOSIGNAL);
                if (n > 0)
                    written += size_t(n);
            }
            if (wait.revents & POLLIN) {
                const ssize_t n = recv(m_client, m_back.data(), m_back.size(), 0);
                if (n > 0)
                    read += size_t(n);
            }
        }
    }

private:
    std::vector<char> m_batch;
    std::vector<char> m_back = std::vector<char>(65536);
    RawEcho m_server;
    int m_client = -1;
};

// The raw echo for as many rounds right after our own, and the counter "of_raw": its time over
// ours, which holds up better on a busy machine than comparing separate runs.
void ReportOfRawEcho(benchmark::State& state, const BCommand& command, std::chrono::steady_clock::duration measured)
{
    RawEchoClient client(command);
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < int64_t(state.iterations()); ++i)
        client.Round();
    const std::chrono::duration<double> raw = std::chrono::steady_clock::now() - start;
    state.counters["of_raw"] = raw.count() / std::chrono::duration<double>(measured).count();
}

void IpcLoopback(benchmark::State& state)
{
    const BCommand command = Sample(state.range(0));
    const uint32_t frameBytes = rdhelper::BuildIpcFrame(command).length;

    auto echo = [](const std::weak_ptr<CProcessConnector>& weak, CProcessConnector::EventFuncError code) {
        auto connector = weak.lock();
        if (!connector || code != CProcessConnector::EventNoError)
            return;
        while (auto received = connector->ReadBCommand())
            connector->SendBCommand(*received);
    };
    auto arrivals = std::make_shared<Arrivals>();
    auto count = [arrivals](const std::weak_ptr<CProcessConnector>& weak, CProcessConnector::EventFuncError code) {
        auto connector = weak.lock();
        if (!connector || code != CProcessConnector::EventNoError)
            return;
        uint64_t read = 0;
        while (connector->ReadBCommand())
            ++read;
        arrivals->Add(read);
    };
    rdhelper::CLocalAcceptServer server(0, echo, {127, 0, 0, 1}, {});
    auto client = rdhelper::CTcpProcessConnector::Create(count);
    client->StartClient(server.GetPort(), false, 0x7f000001);
    while (server.GetConnections().empty())
        std::this_thread::yield();
    // As after the handshake, which this leaves out: the accepted end takes frames of any size.
    server.GetConnections().front()->SetIPCAuthStatus(CProcessConnector::IPCAuthAuthenticated);

    uint64_t sent = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            client->SendBCommand(command);
        sent += kBatch;
        arrivals->WaitFor(sent);
    }
    const auto measured = std::chrono::steady_clock::now() - start;
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
    state.SetBytesProcessed(int64_t(state.iterations()) * kBatch * frameBytes);
    state.SetLabel(SampleName(state.range(0)));
    client->Close(CProcessConnector::EventNoError);
    server.Stop();
    ReportOfRawEcho(state, command, measured);
}

void RawTcpEcho(benchmark::State& state)
{
    RawEchoClient client(Sample(state.range(0)));
    for (auto _ : state)
        client.Round();
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(client.BatchBytes()));
    state.SetLabel(SampleName(state.range(0)));
}

} // namespace

BENCHMARK(IpcLoopback)->DenseRange(0, 2)->UseRealTime();
BENCHMARK(RawTcpEcho)->DenseRange(0, 2)->UseRealTime();

BENCHMARK_MAIN();
