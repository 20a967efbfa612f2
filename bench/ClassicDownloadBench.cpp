// A 1 GiB download of the classic file transfer between two features joined by the in-process
// pseudo-socket pair: the controlling side's client thread asks for the file, the incoming side's
// server thread offers it (with the CRC-32 of the whole file), sends it in packages of 81 920 bytes,
// each after the acknowledgement of the one before, and the client writes it to its folder. Beside
// it, its yardstick in the same run: the same file copied between two threads over loopback TCP
// in 81 920-byte writes, each write waiting for a 4-byte answer, the receiver writing to a file.
// The download's row shows its rate against the yardstick's mean rate over its repetitions
// (x_yardstick; the target is at least 0.7). The file lies in a temporary folder under the build
// folder and is removed after the run.
#include "data/DataTransceiverClassicalFileTransfer.h"
#include "data/DataTransceiverParticipantOptions.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/FileTransferClientThreadInterfaces.h"
#include "data/FileTransferServerThreadLog.h"
#include "data/ParticipantOptionsClassicalFileTransfer.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "support/PseudoSocketPair.h"
#include "support/RecordingFileTransferWindow.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using rddatatransceiver::DataTransceiverClassicalFileTransfer;
using rdtest::PseudoSocketPair;

constexpr uint64_t kFileSize = 1ull << 30;
constexpr uint32_t kPackage = 81920;

// The served file and the folders of a run, under the build folder (where the benchmark lies).
struct Files {
    Files()
    {
        std::error_code ec;
        const fs::path build = fs::canonical("/proc/self/exe", ec).parent_path();
        std::string pattern = (build / "classic-download-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        root = pattern;
        fs::create_directories(Served());
        fs::create_directories(Received());
        std::ofstream out(Served() / "data", std::ios::binary);
        std::vector<char> block(1 << 20);
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (uint64_t written = 0; written < kFileSize; written += block.size()) {
            for (char& byte : block) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                byte = char(state);
            }
            out.write(block.data(), std::streamsize(block.size()));
        }
    }
    ~Files()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path Served() const { return root / "served"; }
    fs::path Received() const { return root / "received"; }
    fs::path root;
};

Files& TheFiles()
{
    static Files files;
    return files;
}

// The yardstick's bytes and seconds over all its repetitions: each download run is set beside its
// mean rate, not beside whichever repetition happened to run last on a loaded machine.
struct YardstickTotals {
    double bytes = 0;
    double seconds = 0;
};

YardstickTotals& Yardstick()
{
    static YardstickTotals totals;
    return totals;
}

double YardstickRate() { return Yardstick().seconds > 0 ? Yardstick().bytes / Yardstick().seconds : 0; }

void WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            throw std::runtime_error("write");
        data += n;
        size -= size_t(n);
    }
}

bool ReadAll(int fd, uint8_t* data, size_t size)
{
    while (size) {
        const ssize_t n = ::read(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The yardstick: one copy of the file from a sending thread to a receiving one over loopback TCP.
void CopyOverLoopback(const fs::path& from, const fs::path& to)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("listener");
    std::thread receiver([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<uint8_t> buffer(kPackage);
        const uint8_t answer[4] = {1, 0, 0, 0};
        for (uint64_t done = 0; done < kFileSize;) {
            const size_t piece = size_t(std::min<uint64_t>(kPackage, kFileSize - done));
            if (!ReadAll(fd, buffer.data(), piece))
                break;
            WriteAll(out, buffer.data(), piece);
            WriteAll(fd, answer, sizeof answer);
            done += piece;
        }
        ::close(out);
        ::close(fd);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("connect");
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> buffer(kPackage);
    uint8_t answer[4];
    for (uint64_t done = 0; done < kFileSize;) {
        const ssize_t got = ::pread(in, buffer.data(), kPackage, off_t(done));
        if (got <= 0)
            break;
        WriteAll(fd, buffer.data(), size_t(got));
        if (!ReadAll(fd, answer, sizeof answer))
            break;
        done += uint64_t(got);
    }
    ::close(in);
    ::close(fd);
    receiver.join();
    ::close(listener);
}

void BM_LoopbackTcpCopyYardstick(benchmark::State& state)
{
    const Files& files = TheFiles();
    const fs::path to = files.Received() / "yardstick";
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        CopyOverLoopback(files.Served() / "data", to);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (fs::file_size(to) != kFileSize)
            state.SkipWithError("the copy did not arrive whole");
    }
    fs::remove(to);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
    Yardstick().bytes += double(state.iterations()) * double(kFileSize);
    Yardstick().seconds += seconds;
}
BENCHMARK(BM_LoopbackTcpCopyYardstick)->Unit(benchmark::kMillisecond)->UseRealTime();

// The incoming side's manager as the feature sees it: it knows the one partner.
class OnePartner : public rddatatransceiver::IClassicalFileTransferManager {
public:
    OnePartner(const rdhelper::ParticipantIdentifier& partner,
               std::shared_ptr<rddatatransceiver::DataTransceiverSessionOptions> session)
        : m_Partner(partner), m_Options(std::make_shared<rddatatransceiver::DataTransceiverParticipantOptions>(session))
    {
    }
    std::shared_ptr<rddatatransceiver::DataTransceiverParticipantOptions>
    GetParticipantOptions(const rdhelper::ParticipantIdentifier& participant) const override
    {
        return participant == m_Partner ? m_Options : nullptr;
    }

private:
    const rdhelper::ParticipantIdentifier m_Partner;
    const std::shared_ptr<rddatatransceiver::DataTransceiverParticipantOptions> m_Options;
};

void BM_ClassicDownload(benchmark::State& state)
{
    const Files& files = TheFiles();
    PseudoSocketPair pair;
    const auto& a = pair[PseudoSocketPair::A];
    const auto& b = pair[PseudoSocketPair::B];
    b.params->AccessControl = rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::FullAccess);

    auto serverSession = std::make_shared<rddatatransceiver::DataTransceiverSessionOptions>(
        rddatatransceiver::DataTransceiverSessionOptions::SideIncoming);
    serverSession->SetSocket(b.socket);
    serverSession->SetConnectionParameters(b.params);
    const auto manager = std::make_shared<OnePartner>(a.participant, serverSession);
    const auto serverLog = std::make_shared<rddatatransceiver::FileTransferServerLog>();
    const auto server = std::make_shared<DataTransceiverClassicalFileTransfer>(manager);
    server->SetServerInstanceOptions(serverSession);
    server->SetServerStatusHandler(serverLog);
    const auto client = std::make_shared<DataTransceiverClassicalFileTransfer>(
        std::weak_ptr<rddatatransceiver::IClassicalFileTransferManager>());
    const auto alive = std::make_shared<int>(0);
    const auto route = [](const std::shared_ptr<DataTransceiverClassicalFileTransfer>& feature, int32_t kind) {
        return [feature, kind](const std::shared_ptr<rdhelper::BCommand>& command) {
            if (command->GetType() < DataTransceiverClassicalFileTransfer::kFirstCommandType)
                return false;
            feature->ReceivedLegacyCommand(command, kind);
            return true;
        };
    };
    boost::signals2::scoped_connection toServer =
        b.socket->ConnectReceiveHandler(route(server, DataTransceiverClassicalFileTransfer::kRecipientServer), alive);
    boost::signals2::scoped_connection toClient =
        a.socket->ConnectReceiveHandler(route(client, DataTransceiverClassicalFileTransfer::kRecipientClient), alive);

    auto clientSession = std::make_shared<rddatatransceiver::DataTransceiverSessionOptions>(
        rddatatransceiver::DataTransceiverSessionOptions::SideControlling);
    clientSession->SetSocket(a.socket);
    clientSession->SetConnectionParameters(a.params);
    auto options = rddatatransceiver::ParticipantOptionsClassicalFileTransfer::Create(clientSession);
    options->SetParticipantId(b.participant);
    const auto window = std::make_shared<rdtest::RecordingFileTransferWindow>();
    options->SetFileTransferStatusHandler(window);
    auto thread = client->CreateClientInstance(options);
    if (!thread || !window->WaitForListings(1)) {
        state.SkipWithError("the session did not open");
        return;
    }

    double seconds = 0;
    std::size_t ended = 0;
    const fs::path received = files.Received() / "data";
    for (auto _ : state) {
        std::error_code ec;
        fs::remove(received, ec);
        const auto start = std::chrono::steady_clock::now();
        if (!thread->Download(L"", files.Served().string(), files.Received().string(), {"data"}) ||
            !window->WaitForTransfersEnded(++ended, std::chrono::seconds(600))) {
            state.SkipWithError("the download did not end");
            break;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (fs::file_size(received, ec) != kFileSize) {
            state.SkipWithError("the file did not arrive whole");
            break;
        }
    }
    thread.reset();
    client->ResetClientInstance();
    server->ClearServerInstances();
    pair.WaitUntilIdle();
    std::error_code ec;
    fs::remove(received, ec);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
    const double rate = seconds > 0 ? double(state.iterations()) * double(kFileSize) / seconds : 0;
    state.counters["x_yardstick"] = YardstickRate() > 0 ? rate / YardstickRate() : 0;
}
BENCHMARK(BM_ClassicDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    TheFiles();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
