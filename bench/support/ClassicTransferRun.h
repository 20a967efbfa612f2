// What the classic file transfer's benchmarks share: a 1 GiB file in a temporary folder under the
// build folder, the yardstick copy of it between two threads over loopback TCP (81 920-byte writes,
// each waiting for a 4-byte answer, the receiver writing to a file), and the two features of a
// session joined by the in-process pseudo-socket pair, the controlling side's client thread opened
// against the incoming side's server.
#pragma once

#include "data/DataTransceiverClassicalFileTransfer.h"
#include "data/DataTransceiverParticipantOptions.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/FileTransferClientThreadInterfaces.h"
#include "data/FileTransferServerThreadLog.h"
#include "data/ParticipantOptionsClassicalFileTransfer.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/RCAccessControl.h"
#include "support/PseudoSocketPair.h"
#include "support/RecordingFileTransferWindow.h"
#include "support/StopAndWaitCopy.h"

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
#include <functional>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace rdbench::classic {

namespace fs = std::filesystem;

inline constexpr uint64_t kFileSize = 1ull << 30;
inline constexpr uint32_t kPackage = 81920;

// The file "served/data" and the folder "received" of a run, under the build folder (where the
// benchmark lies); removed with the object.
struct Files {
    explicit Files(const std::string& prefix)
    {
        std::error_code ec;
        const fs::path build = fs::canonical("/proc/self/exe", ec).parent_path();
        std::string pattern = (build / (prefix + "-XXXXXX")).string();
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
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;
    fs::path Served() const { return root / "served"; }
    fs::path Received() const { return root / "received"; }
    fs::path root;
};

// The yardstick's rate in bytes a second, once its row has run.
// The yardstick's bytes and seconds over all its repetitions: each transfer run is set beside its
// mean rate, not beside whichever repetition happened to run last on a loaded machine.
struct YardstickTotals {
    double bytes = 0;
    double seconds = 0;
};

inline YardstickTotals& Yardstick()
{
    static YardstickTotals totals;
    return totals;
}

inline double YardstickRate() { return Yardstick().seconds > 0 ? Yardstick().bytes / Yardstick().seconds : 0; }

// One stop-and-wait copy of the file from a sending thread to a receiving one over loopback TCP.
inline void CopyOverLoopback(const fs::path& from, const fs::path& to)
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
        ReceiveStopAndWait(fd, to, kFileSize, kPackage);
        ::close(fd);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("connect");
    SendStopAndWait(fd, from, kFileSize, kPackage);
    ::close(fd);
    receiver.join();
    ::close(listener);
}

// The yardstick's row: the copy of the served file into the received folder.
inline void RunLoopbackYardstick(benchmark::State& state, const Files& files)
{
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

// The rate of `seconds` spent on the iterations beside the yardstick's, as the row's counter.
inline void ReportAgainstYardstick(benchmark::State& state, double seconds)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
    const double rate = seconds > 0 ? double(state.iterations()) * double(kFileSize) / seconds : 0;
    state.counters["x_yardstick"] = YardstickRate() > 0 ? rate / YardstickRate() : 0;
}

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

// Side A's classic feature with its client thread and window, side B's with its server, joined by
// the pair; the session is open once `thread` is set.
class FeaturePair {
public:
    using Feature = rddatatransceiver::DataTransceiverClassicalFileTransfer;

    FeaturePair()
    {
        const auto& a = pair[rdtest::PseudoSocketPair::A];
        const auto& b = pair[rdtest::PseudoSocketPair::B];
        b.params->AccessControl = rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::FullAccess);
        auto serverSession = std::make_shared<rddatatransceiver::DataTransceiverSessionOptions>(
            rddatatransceiver::DataTransceiverSessionOptions::SideIncoming);
        serverSession->SetSocket(b.socket);
        serverSession->SetConnectionParameters(b.params);
        m_Manager = std::make_shared<OnePartner>(a.participant, serverSession);
        m_Server = std::make_shared<Feature>(m_Manager);
        m_Server->SetServerInstanceOptions(serverSession);
        m_Server->SetServerStatusHandler(m_ServerLog);
        m_Client = std::make_shared<Feature>(std::weak_ptr<rddatatransceiver::IClassicalFileTransferManager>());
        const auto route = [](const std::shared_ptr<Feature>& feature, int32_t kind) {
            return [feature, kind](const std::shared_ptr<rdhelper::BCommand>& command) {
                if (command->GetType() < Feature::kFirstCommandType)
                    return false;
                feature->ReceivedLegacyCommand(command, kind);
                return true;
            };
        };
        m_ToServer = b.socket->ConnectReceiveHandler(route(m_Server, Feature::kRecipientServer), m_Alive);
        m_ToClient = a.socket->ConnectReceiveHandler(route(m_Client, Feature::kRecipientClient), m_Alive);

        auto clientSession = std::make_shared<rddatatransceiver::DataTransceiverSessionOptions>(
            rddatatransceiver::DataTransceiverSessionOptions::SideControlling);
        clientSession->SetSocket(a.socket);
        clientSession->SetConnectionParameters(a.params);
        auto options = rddatatransceiver::ParticipantOptionsClassicalFileTransfer::Create(clientSession);
        options->SetParticipantId(b.participant);
        options->SetFileTransferStatusHandler(window);
        thread = m_Client->CreateClientInstance(options);
        if (thread && !window->WaitForListings(1))
            thread.reset();
    }
    ~FeaturePair()
    {
        thread.reset();
        m_Client->ResetClientInstance();
        m_Server->ClearServerInstances();
        pair.WaitUntilIdle();
    }
    FeaturePair(const FeaturePair&) = delete;
    FeaturePair& operator=(const FeaturePair&) = delete;

    rdtest::PseudoSocketPair pair;
    const std::shared_ptr<rdtest::RecordingFileTransferWindow> window =
        std::make_shared<rdtest::RecordingFileTransferWindow>();
    std::shared_ptr<rddatatransceiver::IClassicalFileTransferOperationHandlerClient> thread;

private:
    std::shared_ptr<OnePartner> m_Manager;
    const std::shared_ptr<rddatatransceiver::FileTransferServerLog> m_ServerLog =
        std::make_shared<rddatatransceiver::FileTransferServerLog>();
    std::shared_ptr<Feature> m_Server;
    std::shared_ptr<Feature> m_Client;
    const std::shared_ptr<int> m_Alive = std::make_shared<int>(0);
    boost::signals2::scoped_connection m_ToServer;
    boost::signals2::scoped_connection m_ToClient;
};


// Runs the transfer `start` begins once per repetition, the file "data" of the served folder into
// the received one (gone before each run, so that the other side does not find it there,
// identical), and sets its rate beside the yardstick's.
inline void RunTransfers(benchmark::State& state, const Files& files, const char* what,
                         const std::function<bool(FeaturePair&)>& start)
{
    FeaturePair features;
    if (!features.thread) {
        state.SkipWithError("the session did not open");
        return;
    }
    double seconds = 0;
    std::size_t ended = 0;
    const fs::path received = files.Received() / "data";
    for (auto _ : state) {
        std::error_code ec;
        fs::remove(received, ec);
        const auto begun = std::chrono::steady_clock::now();
        if (!start(features) || !features.window->WaitForTransfersEnded(++ended, std::chrono::seconds(600))) {
            state.SkipWithError((std::string("the ") + what + " did not end").c_str());
            break;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        if (fs::file_size(received, ec) != kFileSize) {
            state.SkipWithError("the file did not arrive whole");
            break;
        }
    }
    std::error_code ec;
    fs::remove(received, ec);
    ReportAgainstYardstick(state, seconds);
}

} // namespace rdbench::classic
