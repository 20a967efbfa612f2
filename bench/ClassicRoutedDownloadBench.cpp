// The classic download between the built programs through the fake router: A (incoming, its
// desktop process on an Xvfb of the benchmark's own, one large file in a folder) and B online
// through the fake master and the fake router on loopback, in a network namespace of the
// benchmark's own, as the end-to-end test of the classic file transfer runs them; ft_peer, B's
// interface, logs in to A and downloads the file through the router. Its time runs from the
// download's request to its end, as ft_peer records it ("download took microseconds="), and the
// file must arrive whole (its SHA-256 is that of A's).
// Beside it in the same run, the yardstick: the same bytes copied over plain TCP sockets through a
// relay thread on loopback that forwards bytes between two sockets as the router does, in
// 81 920-byte writes each waiting for a 4-byte answer (the classic transfer's stop-and-wait), the
// receiver writing a file. It runs before and after the download, against the machine's load
// drifting, and its rate is that of both copies together. The row reports the download's rate
// and its ratio to the yardstick's (x_yardstick); no target is set for it.
//   ClassicRoutedDownloadBench [--size-mib N]      (256 unless given)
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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace classicrouteddownloadbench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using rdtest::ProgramProcess;
using rdtest::SessionProgram;

constexpr const char* kPassword = "routed download 16";
constexpr uint32_t kPackage = 81920;
constexpr uint32_t kSession = 616201;
// ft_peer gives the download 300 s of its own; this covers its start and its login too.
constexpr std::chrono::seconds kPeerLimit{600};

using rdtest::Sha256Of;

// What A serves and where the copies go: "served/large" (pseudo-random bytes), B's "received" and
// the yardstick's "copies", all owned by the user the programs run as.
struct Files {
    explicit Files(uint64_t size) : size(size)
    {
        fs::create_directories(Served());
        fs::create_directories(Received());
        fs::create_directories(Copies());
        std::ofstream out(Large(), std::ios::binary);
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
        sha256 = Sha256Of(Large());
        ::chmod(folder.Path().c_str(), 0755);
        rdtest::GiveToUser(folder.Path(), SessionProgram::User());
    }
    fs::path Served() const { return folder.Path() / "served"; }
    fs::path Large() const { return Served() / "large"; }
    fs::path Received() const { return folder.Path() / "received"; }
    fs::path Copies() const { return folder.Path() / "copies"; }

    const uint64_t size;
    std::string sha256;
    rdtest::ScratchFolder folder{ProgramProcess::HomeParent()};
};

using rdbench::WriteAll;
using rdbench::routed::Connected;
using rdbench::routed::LoopbackRelay;
using rdbench::routed::MiBPerSecond;
using rdbench::routed::RecordValue;
using rdbench::routed::Seconds;
using rdbench::routed::Tail;

// One yardstick copy of A's file through the relay; its time, or nothing when it did not arrive
// whole.
std::optional<double> CopyThroughRelay(const Files& files)
{
    const fs::path to = files.Copies() / "large";
    const uint64_t size = files.size;
    LoopbackRelay relay;
    const Clock::time_point start = Clock::now();
    std::thread receiver([&] {
        const int fd = Connected(relay.ReceiverPort());
        rdbench::ReceiveStopAndWait(fd, to, size, kPackage);
        ::close(fd);
    });
    const int fd = Connected(relay.SenderPort());
    rdbench::SendStopAndWait(fd, files.Large(), size, kPackage);
    ::close(fd);
    receiver.join();
    const double seconds = Seconds(Clock::now() - start);
    std::error_code ec;
    const bool whole = fs::file_size(to, ec) == size;
    fs::remove(to, ec);
    if (!whole)
        return std::nullopt;
    return seconds;
}

void Run(rdtest::NetworkNamespace& ns, uint64_t size, int& status)
{
    if (!ns.Ip("link set lo up")) {
        std::printf("ClassicRoutedDownloadBench: not run, the namespace's loopback cannot be set up\n");
        return;
    }
    rdtest::XvfbServer xvfb{rdtest::ScreenPicture::XvfbScreenSize()};
    if (!xvfb.Available()) {
        std::printf("ClassicRoutedDownloadBench: not run, no X server: %s\n", xvfb.Problem().c_str());
        return;
    }
    status = 1;
    const Files files(size);

    rdtest::RoutedPeers peers;
    SessionProgram a(
        rdtest::RoutedOnlineArguments(peers.master.Port(), "5940"),
        [](const fs::path& home) {
            rdtest::WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(kPassword), SessionProgram::User());
        },
        xvfb.Name());
    SessionProgram b = peers.Machine("5941");
    if (!rdtest::RoutedOnline(a) || !rdtest::RoutedOnline(b) ||
        !a.Program().WaitForLog("rondelmark: the session password is the fixed one of the settings") ||
        !b.Program().WaitForLog("local processes connect on 127.0.0.1:")) {
        std::printf("ClassicRoutedDownloadBench: A or B did not come online:\n%s\n----\n%s\n",
                    Tail(a.Log(), 40).c_str(), Tail(b.Log(), 40).c_str());
        return;
    }

    const std::optional<double> before = CopyThroughRelay(files);

    const fs::path record = b.Home() / "ft-peer.txt";
    ProgramProcess::Options output;
    output.outputName = "ft-peer";
    ProgramProcess peer(RD_FT_PEER_PATH, b.Home(),
                        {"--port", std::to_string(b.Program().IpcPort()), "--type", "2", "--connect",
                         std::to_string(a.Program().ComputerId()), "--session", std::to_string(kSession), "--password",
                         kPassword, "--record", record.string(), "--from", files.Served().string(), "--download",
                         "large", "--into", files.Received().string()},
                        output);
    rdtest::Eventually([&] { return !peer.Running(); }, kPeerLimit);
    const int peerStatus = peer.Running() ? -1 : peer.WaitForExit();

    const std::optional<double> after = CopyThroughRelay(files);

    const std::optional<std::string> took = RecordValue(record, "download took microseconds=");
    const std::optional<std::string> arrived = RecordValue(record, "file path=large size=" + std::to_string(size) + " sha256=");
    const bool whole = arrived && *arrived == files.sha256;
    if (peerStatus != 0 || !took || !whole || !before || !after) {
        std::printf("ClassicRoutedDownloadBench: the download did not end whole (ft_peer %d, timed %s, whole %s) or a "
                    "yardstick copy failed (%s, %s):\n%s\n%s\n----\n%s\n----\n%s\n",
                    peerStatus, took ? "yes" : "no", whole ? "yes" : "no", before ? "whole" : "failed",
                    after ? "whole" : "failed", rdtest::FileText(record).c_str(), Tail(peer.Output(), 20).c_str(),
                    Tail(a.Log(), 60).c_str(), Tail(b.Log(), 40).c_str());
    } else {
        const double download = double(std::stoull(*took)) / 1e6;
        const double downloadRate = MiBPerSecond(size, download);
        const double yardstickRate = MiBPerSecond(2 * size, *before + *after);
        std::printf("classic download of %llu MiB from A to B (ft_peer) through the fake router on loopback, and its "
                    "yardstick (TCP through a loopback relay, 81 920-byte writes each answered by 4 bytes):\n",
                    static_cast<unsigned long long>(size >> 20));
        std::printf("  %-52s %8.3f s  %8.1f MiB/s\n", "routed download (request to end)", download, downloadRate);
        std::printf("  %-52s %8.3f s  %8.1f MiB/s  (before %.3f s, after %.3f s)\n", "yardstick: relayed TCP copy",
                    (*before + *after) / 2, yardstickRate, *before, *after);
        std::printf("  x_yardstick %.3f (no target: reported)\n", yardstickRate > 0 ? downloadRate / yardstickRate : 0);
        status = 0;
    }

    // The session's desktop process, the last one A started, may still be on its way out.
    std::optional<rdtest::StartedDesktop> desktop;
    const std::vector<std::string> linesA = a.Program().LogLines();
    for (auto line = linesA.rbegin(); line != linesA.rend() && !desktop; ++line)
        if (const auto pid = rdtest::TextAfter({*line}, "Desktop process started, PID="))
            desktop.emplace(a.Program(), pid_t(std::stol(*pid)));
    if (b.Program().Stop() != 0)
        std::printf("ClassicRoutedDownloadBench: B did not end with 0\n");
    if (desktop && desktop->Running() && !desktop->Stop())
        std::printf("ClassicRoutedDownloadBench: A's desktop process did not end\n");
    if (a.Program().Stop() != 0)
        std::printf("ClassicRoutedDownloadBench: A did not end with 0\n");
}

} // namespace
} // namespace classicrouteddownloadbench

int main(int argc, char** argv)
{
    using namespace classicrouteddownloadbench;
    uint64_t mebibytes = 256;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--size-mib")
            mebibytes = std::stoull(argv[i + 1]);
    if (mebibytes == 0) {
        std::printf("usage: ClassicRoutedDownloadBench [--size-mib N]   (N >= 1, 256 unless given)\n");
        return 2;
    }
    // The desktop process shows its screen on the benchmark's Xvfb.
    ::unsetenv("QT_QPA_PLATFORM");
    for (const char* program : {RD_PROGRAM_PATH, RD_DESKTOP_PATH, RD_FT_PEER_PATH, RD_FAKE_MASTER_PATH, RD_FAKE_ROUTER_PATH})
        if (!std::filesystem::exists(program)) {
            std::printf("ClassicRoutedDownloadBench: not run, %s is not built\n", program);
            return 0;
        }
    int status = 0;
    const std::string skipped =
        rdtest::NetworkNamespace::Run([&](rdtest::NetworkNamespace& ns) { Run(ns, mebibytes << 20, status); });
    if (!skipped.empty()) {
        std::printf("ClassicRoutedDownloadBench: not run, %s\n", skipped.c_str());
        return 0;
    }
    return status;
}
