// A file sent into a remote-support session between the built programs through the fake router:
// A (incoming, its windows on an Xvfb of the benchmark's own) and B online through the fake master
// and the fake router on loopback, in a network namespace of the benchmark's own, as the
// send-file end-to-end test runs them; rs_peer, B's interface, subscribes A's send-file module and
// offers one large file, which A takes into its download folder without a question. The time runs
// from the offer (rs_peer's "offered batch=1" line) to the partner's all-files-received notice (its
// "all files received" line), both seen by polling the record every millisecond, and the file must
// arrive whole (A's copy has the SHA-256 of B's).
// Beside it in the same run, the yardstick: the same bytes copied over plain TCP sockets through a
// relay thread on loopback that forwards bytes between two sockets as the router does, streamed in
// 128 KiB writes, the receiver writing a file. It runs before and after the transfer, against the
// machine's load drifting, and its rate is that of both copies together.
// Target: the transfer's rate at least 0.5x the yardstick's.
//   SendFileRoutedBench [--size-mib N]      (1024 unless given)
// Without Xvfb, the programs or a network namespace the benchmark says so and ends with 0.
#include "app/RoutedPrograms.h"
#include "core/TextConversion.h"
#include "support/FileSha256.h"
#include "support/NetworkNamespace.h"
#include "support/RoutedBenchRun.h"
#include "support/ScratchFolder.h"
#include "support/ScreenSessionRun.h"
#include "support/StopAndWaitCopy.h"
#include "support/XvfbServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sendfileroutedbench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using rdtest::ProgramProcess;
using rdtest::SessionProgram;
using rdbench::routed::Connected;
using rdbench::routed::LoopbackRelay;
using rdbench::routed::MiBPerSecond;
using rdbench::routed::Seconds;
using rdbench::routed::Tail;

constexpr const char* kPassword = "routed send file 28";
constexpr uint32_t kSession = 717101;
constexpr std::chrono::seconds kTransferLimit{600};
constexpr double kTarget = 0.5;

// The offered file (pseudo-random bytes) in B's home, and the yardstick's copies.
struct Files {
    Files(const fs::path& offered, uint64_t size) : size(size), large(offered)
    {
        fs::create_directories(Copies());
        std::ofstream out(large, std::ios::binary);
        std::vector<uint64_t> block(1 << 17);
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (uint64_t written = 0; written < size;) {
            for (uint64_t& word : block) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                word = state;
            }
            const uint64_t piece = std::min<uint64_t>(block.size() * 8, size - written);
            out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(piece));
            written += piece;
        }
        out.close();
        sha256 = rdtest::Sha256Of(large);
    }
    fs::path Copies() const { return folder.Path() / "copies"; }

    const uint64_t size;
    const fs::path large;
    std::string sha256;
    rdtest::ScratchFolder folder;
};

// One yardstick copy through the relay, streamed; its time, or nothing when it did not arrive whole.
std::optional<double> CopyThroughRelay(const Files& files)
{
    const fs::path to = files.Copies() / "large";
    const uint64_t size = files.size;
    LoopbackRelay relay;
    const Clock::time_point start = Clock::now();
    std::thread receiver([&] {
        const int fd = Connected(relay.ReceiverPort());
        const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<uint8_t> buffer(LoopbackRelay::kPiece);
        for (ssize_t n; out >= 0 && (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
            rdbench::WriteAll(out, buffer.data(), size_t(n));
        if (out >= 0)
            ::close(out);
        ::close(fd);
    });
    const int fd = Connected(relay.SenderPort());
    const int in = ::open(files.large.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> buffer(LoopbackRelay::kPiece);
    for (ssize_t n; in >= 0 && (n = ::read(in, buffer.data(), buffer.size())) > 0;)
        rdbench::WriteAll(fd, buffer.data(), size_t(n));
    if (in >= 0)
        ::close(in);
    ::shutdown(fd, SHUT_WR);
    receiver.join();
    ::close(fd);
    const double seconds = Seconds(Clock::now() - start);
    std::error_code ec;
    const bool whole = fs::file_size(to, ec) == size;
    fs::remove(to, ec);
    if (!whole)
        return std::nullopt;
    return seconds;
}

// When the record first holds the text, polled; nothing when it did not within the limit.
std::optional<Clock::time_point> WhenRecordShows(const fs::path& record, const std::string& text,
                                                 ProgramProcess& peer)
{
    const Clock::time_point end = Clock::now() + kTransferLimit;
    while (Clock::now() < end) {
        if (!rdtest::RecordLines(record, text).empty())
            return Clock::now();
        if (!peer.Running())
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

void Run(rdtest::NetworkNamespace& ns, uint64_t size, int& status)
{
    if (!ns.Ip("link set lo up")) {
        std::printf("SendFileRoutedBench: not run, the namespace's loopback cannot be set up\n");
        return;
    }
    rdtest::XvfbServer xvfb{rdtest::ScreenPicture::XvfbScreenSize()};
    if (!xvfb.Available()) {
        std::printf("SendFileRoutedBench: not run, no X server: %s\n", xvfb.Problem().c_str());
        return;
    }
    status = 1;

    // The router keeps the meeting on whose streams the session's modules speak.
    rdtest::RoutedPeers peers{{"--meeting-router", "1"}};
    SessionProgram a(
        rdtest::RoutedOnlineArguments(peers.master.Port(), "5940"),
        [](const fs::path& home) {
            rdtest::WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(kPassword), SessionProgram::User());
        },
        xvfb.Name(), true);
    SessionProgram b = peers.Machine("5941");
    if (!rdtest::RoutedOnline(a) || !rdtest::RoutedOnline(b) ||
        !a.Program().WaitForLog("rondelmark: the session password is the fixed one of the settings") ||
        !b.Program().WaitForLog("local processes connect on 127.0.0.1:")) {
        std::printf("SendFileRoutedBench: A or B did not come online:\n%s\n----\n%s\n", Tail(a.Log(), 40).c_str(),
                    Tail(b.Log(), 40).c_str());
        return;
    }
    const Files files(b.Home() / "large", size);
    const fs::path arrived = a.Program().Home() / "Downloads" / "large";

    const std::optional<double> before = CopyThroughRelay(files);

    const fs::path record = b.Home() / "rs-peer.txt";
    ProgramProcess::Options output;
    output.outputName = "rs-peer";
    ProgramProcess peer(RD_RS_PEER_PATH, b.Home(),
                        {"--port", std::to_string(b.Program().IpcPort()), "--type", "2", "--connect",
                         std::to_string(a.Program().ComputerId()), "--session", std::to_string(kSession), "--password",
                         kPassword, "--client-id", std::to_string(b.Program().ComputerId()), "--record",
                         record.string(), "--subscribe", "SendFile", "--offer", files.large.string(), "--no-teardown",
                         "1"},
                        output);
    const auto offered = WhenRecordShows(record, "offered batch=1 ", peer);
    const auto received = offered ? WhenRecordShows(record, "all files received", peer) : std::nullopt;
    const int peerStatus = peer.Stop();

    const std::optional<double> after = CopyThroughRelay(files);

    const bool whole = received && fs::exists(arrived) && rdtest::Sha256Of(arrived) == files.sha256;
    if (!received || !whole || !before || !after) {
        std::printf("SendFileRoutedBench: the file did not arrive whole (rs_peer %d, offered %s, received %s, whole "
                    "%s) or a yardstick copy failed (%s, %s):\n%s\n%s\n----\n%s\n----\n%s\n",
                    peerStatus, offered ? "yes" : "no", received ? "yes" : "no", whole ? "yes" : "no",
                    before ? "whole" : "failed", after ? "whole" : "failed",
                    Tail(rdtest::FileText(record), 40).c_str(), Tail(peer.Output(), 20).c_str(),
                    Tail(a.Log(), 60).c_str(), Tail(b.Log(), 40).c_str());
    } else {
        const double transfer = Seconds(*received - *offered);
        const double transferRate = MiBPerSecond(size, transfer);
        const double yardstickRate = MiBPerSecond(2 * size, *before + *after);
        const double ratio = yardstickRate > 0 ? transferRate / yardstickRate : 0;
        std::printf("send-file of %llu MiB from B (rs_peer) to A through the fake router on loopback, and its "
                    "yardstick (TCP through a loopback relay, streamed in 128 KiB writes):\n",
                    static_cast<unsigned long long>(size >> 20));
        std::printf("  %-52s %8.3f s  %8.1f MiB/s\n", "routed send-file (offer to all received)", transfer,
                    transferRate);
        std::printf("  %-52s %8.3f s  %8.1f MiB/s  (before %.3f s, after %.3f s)\n", "yardstick: relayed TCP copy",
                    (*before + *after) / 2, yardstickRate, *before, *after);
        std::printf("  x_yardstick %.3f, target at least %.1f: %s\n", ratio, kTarget, ratio >= kTarget ? "met" : "MISSED");
        status = 0;
    }
    std::error_code ec;
    fs::remove(arrived, ec);

    if (b.Program().Stop() != 0)
        std::printf("SendFileRoutedBench: B did not end with 0\n");
    if (a.Program().Stop() != 0)
        std::printf("SendFileRoutedBench: A did not end with 0\n");
}

} // namespace
} // namespace sendfileroutedbench

int main(int argc, char** argv)
{
    using namespace sendfileroutedbench;
    uint64_t mebibytes = 1024;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--size-mib")
            mebibytes = std::stoull(argv[i + 1]);
    if (mebibytes == 0) {
        std::printf("usage: SendFileRoutedBench [--size-mib N]   (N >= 1, 1024 unless given)\n");
        return 2;
    }
    ::unsetenv("QT_QPA_PLATFORM");
    for (const char* program : {RD_PROGRAM_PATH, RD_DESKTOP_PATH, RD_RS_PEER_PATH, RD_FAKE_MASTER_PATH, RD_FAKE_ROUTER_PATH})
        if (!std::filesystem::exists(program)) {
            std::printf("SendFileRoutedBench: not run, %s is not built\n", program);
            return 0;
        }
    int status = 0;
    const std::string skipped =
        rdtest::NetworkNamespace::Run([&](rdtest::NetworkNamespace& ns) { Run(ns, mebibytes << 20, status); });
    if (!skipped.empty()) {
        std::printf("SendFileRoutedBench: not run, %s\n", skipped.c_str());
        return 0;
    }
    return status;
}
