// A file shared in a meeting's file box between two built programs through the fake router, as the
// file-sharing end-to-end test runs them: P1 hosts the meeting through the fake master and the fake
// router on loopback, in a network namespace of the benchmark's own, and its share_peer shares one
// file of pseudo-random bytes; P2 joins and its share_peer asks for the file at once. Its time runs
// from the download's request to the reception's end, as P2's share_peer records it
// ("took name=... microseconds="); the file must arrive whole (its SHA-256, taken untimed, is P1's).
// Beside it in the same run, the yardstick: the same bytes streamed over plain TCP sockets through
// a relay thread on loopback that forwards bytes between two sockets as the router does, the
// receiver writing what arrives to a file as the file box does. It runs before and after the
// download, against the machine's load drifting, and its rate is that of both copies together.
// Target: the shared file at 0.5 x the yardstick's rate or better. The file's bytes are
// pseudo-random, which the stream's deflate cannot shrink; --zeros shares a file of zero bytes in
// their place, for a look at the path with its compression nearly free.
//   FileShareRoutedBench [--size-mib N] [--zeros 1]      (200 MiB unless given)
// Without the programs or a network namespace the benchmark says so and ends with 0.
#include "app/RoutedPrograms.h"
#include "support/FakeMaster.h"
#include "support/FileSha256.h"
#include "support/NetworkNamespace.h"
#include "support/RoutedBenchRun.h"
#include "support/ScratchFolder.h"
#include "support/ScreenSessionRun.h"
#include "support/StopAndWaitCopy.h"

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
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace filesharerouted {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using rdtest::ProgramProcess;
using rdtest::SessionProgram;

constexpr const char* kPassword = "Bench-Lantern5";
constexpr uint32_t kSalt = 7219;
constexpr const char* kMeeting = "m40-000-001";
constexpr uint32_t kSession = 7;
constexpr uint32_t kIdP1 = rdtest::FakeMaster::kFirstNewID;
constexpr uint32_t kIdP2 = kIdP1 + 1;
constexpr const char* kName = "shared.bin";
// The yardstick's reads and writes, as large as the relay's.
constexpr std::size_t kPiece = 128 << 10;
constexpr std::chrono::seconds kDownloadLimit{600};

// The shared file ("source/shared.bin"), P2's download folder and the yardstick's copies, all
// owned by the user the programs run as.
struct Files {
    Files(uint64_t size, bool zeros) : size(size)
    {
        fs::create_directories(Source());
        fs::create_directories(Download());
        fs::create_directories(Copies());
        std::ofstream out(Shared(), std::ios::binary);
        std::vector<uint64_t> block(1 << 17);
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (uint64_t written = 0; written < size;) {
            for (uint64_t& word : block) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                word = zeros ? 0 : state;
            }
            const uint64_t piece = std::min<uint64_t>(block.size() * 8, size - written);
            out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(piece));
            written += piece;
        }
        out.close();
        sha256 = rdtest::Sha256Of(Shared());
        ::chmod(folder.Path().c_str(), 0755);
        rdtest::GiveToUser(folder.Path(), SessionProgram::User());
    }
    fs::path Source() const { return folder.Path() / "source"; }
    fs::path Shared() const { return Source() / kName; }
    fs::path Download() const { return folder.Path() / "download"; }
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

// One yardstick copy of the shared file through the relay, streamed: its time, or nothing when it
// did not arrive whole.
std::optional<double> CopyThroughRelay(const Files& files)
{
    const fs::path to = files.Copies() / kName;
    const uint64_t size = files.size;
    LoopbackRelay relay;
    uint64_t received = 0;
    const Clock::time_point start = Clock::now();
    std::thread receiver([&] {
        const int fd = Connected(relay.ReceiverPort());
        const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<uint8_t> buffer(kPiece);
        for (ssize_t n; received < size && (n = ::read(fd, buffer.data(), buffer.size())) > 0; received += uint64_t(n))
            WriteAll(out, buffer.data(), size_t(n));
        ::close(out);
        ::close(fd);
    });
    const int fd = Connected(relay.SenderPort());
    const int in = ::open(files.Shared().c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> buffer(kPiece);
    for (uint64_t done = 0; done < size;) {
        const ssize_t got = ::pread(in, buffer.data(), buffer.size(), off_t(done));
        if (got <= 0)
            break;
        WriteAll(fd, buffer.data(), size_t(got));
        done += uint64_t(got);
    }
    ::close(in);
    ::shutdown(fd, SHUT_WR);
    receiver.join();
    ::close(fd);
    const double seconds = Seconds(Clock::now() - start);
    std::error_code ec;
    const bool whole = received == size && fs::file_size(to, ec) == size;
    fs::remove(to, ec);
    if (!whole)
        return std::nullopt;
    return seconds;
}

std::vector<std::string> PeerArguments(bool organizer, uint32_t clientId, const char* name)
{
    return {"--connect", organizer ? "SPECIAL_ID_NEW_MEETING" : kMeeting, "--meeting-flags", "1", "--password",
            kPassword, "--name", name, "--session", std::to_string(kSession), "--client-id", std::to_string(clientId)};
}

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

void Run(rdtest::NetworkNamespace& ns, uint64_t size, bool zeros, int& status)
{
    if (!ns.Ip("link set lo up")) {
        std::printf("FileShareRoutedBench: not run, the namespace's loopback cannot be set up\n");
        return;
    }
    status = 1;
    const Files files(size, zeros);

    rdtest::RoutedPeers peers({"--meeting-admission", "1", "--meeting-password", kPassword, "--meeting-salt",
                               std::to_string(kSalt)},
                              {"--meeting-password", kPassword, "--meeting-salt", std::to_string(kSalt),
                               "--meeting-proof-at-router", "1"});
    SessionProgram p1(rdtest::RoutedOnlineArguments(peers.master.Port(), "5940"));
    if (!rdtest::RoutedOnline(p1)) {
        std::printf("FileShareRoutedBench: P1 did not come online:\n%s\n", Tail(p1.Log(), 40).c_str());
        return;
    }
    SessionProgram p2(rdtest::RoutedOnlineArguments(peers.master.Port(), "5941"));
    if (!rdtest::RoutedOnline(p2)) {
        std::printf("FileShareRoutedBench: P2 did not come online:\n%s\n", Tail(p2.Log(), 40).c_str());
        return;
    }
    // The file may be above the file box's own maximum, on either side; the stand-ins lift it.
    if (!p1.StartGuiProgram(RD_SHARE_PEER_PATH, Joined(PeerArguments(true, kIdP1, "Pam"),
                                                       {"--share", files.Shared().string(), "--max-size", "0"})) ||
        !rdtest::Eventually([&] { return !rdtest::RecordLines(p1.Record(), "shared name=").empty(); },
                            ProgramProcess::kWaitLimit)) {
        std::printf("FileShareRoutedBench: P1 did not share the file:\n%s\n%s\n", rdtest::FileText(p1.Record()).c_str(),
                    Tail(p1.Log(), 40).c_str());
        return;
    }

    const std::optional<double> before = CopyThroughRelay(files);

    if (!p2.StartGuiProgram(RD_SHARE_PEER_PATH,
                            Joined(PeerArguments(false, kIdP2, "Pia"),
                                   {"--download", files.Download().string(), "--max-size", "0"}))) {
        std::printf("FileShareRoutedBench: P2's stand-in did not start:\n%s\n", Tail(p2.Log(), 40).c_str());
        return;
    }
    const std::string done = "complete name=" + std::string(kName) + " ";
    rdtest::Eventually(
        [&] {
            return !rdtest::RecordLines(p2.Record(), done).empty() ||
                   !rdtest::RecordLines(p2.Record(), "ended name=" + std::string(kName) + " ").empty() ||
                   !p2.Gui().Running();
        },
        kDownloadLimit);

    const std::optional<double> after = CopyThroughRelay(files);

    const std::optional<std::string> took =
        RecordValue(p2.Record(), "took name=" + std::string(kName) + " microseconds=");
    const std::optional<std::string> arrived =
        RecordValue(p2.Record(), done + "size=" + std::to_string(size) + " sha256=");
    const bool whole = arrived && *arrived == files.sha256;
    if (!took || !whole || !before || !after) {
        std::printf("FileShareRoutedBench: the shared file did not arrive whole (timed %s, whole %s) or a yardstick "
                    "copy failed (%s, %s):\n%s\n----\n%s\n----\n%s\n",
                    took ? "yes" : "no", whole ? "yes" : "no", before ? "whole" : "failed", after ? "whole" : "failed",
                    Tail(rdtest::FileText(p2.Record()), 30).c_str(), Tail(rdtest::FileText(peers.router.Log()), 30).c_str(),
                    Tail(p2.Log(), 40).c_str());
        return;
    }
    const double download = double(std::stoull(*took)) / 1e6;
    const double downloadRate = MiBPerSecond(size, download);
    const double yardstickRate = MiBPerSecond(2 * size, *before + *after);
    const double ratio = yardstickRate > 0 ? downloadRate / yardstickRate : 0;
    std::printf("a %llu MiB file of %s shared in a meeting's file box from P1 to P2 (share_peer) through the fake "
                "router on loopback, and its yardstick (TCP streamed through a loopback relay into a file):\n",
                static_cast<unsigned long long>(size >> 20), zeros ? "zero bytes" : "pseudo-random bytes");
    std::printf("  %-52s %8.3f s  %8.1f MiB/s\n", "shared file (request to end)", download, downloadRate);
    std::printf("  %-52s %8.3f s  %8.1f MiB/s  (before %.3f s, after %.3f s)\n", "yardstick: relayed TCP copy",
                (*before + *after) / 2, yardstickRate, *before, *after);
    std::printf("  x_yardstick %.3f (target 0.5: %s)\n", ratio, ratio >= 0.5 ? "met" : "missed");
    status = 0;
}

} // namespace
} // namespace filesharerouted

int main(int argc, char** argv)
{
    using namespace filesharerouted;
    uint64_t mebibytes = 200;
    bool zeros = false;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--size-mib")
            mebibytes = std::stoull(argv[i + 1]);
        else if (std::string(argv[i]) == "--zeros")
            zeros = std::string(argv[i + 1]) != "0";
    if (mebibytes == 0) {
        std::printf("usage: FileShareRoutedBench [--size-mib N] [--zeros 1]   (N >= 1, 200 unless given)\n");
        return 2;
    }
    for (const char* program : {RD_PROGRAM_PATH, RD_SHARE_PEER_PATH, RD_FAKE_MASTER_PATH, RD_FAKE_ROUTER_PATH})
        if (!std::filesystem::exists(program)) {
            std::printf("FileShareRoutedBench: not run, %s is not built\n", program);
            return 0;
        }
    int status = 0;
    const std::string skipped =
        rdtest::NetworkNamespace::Run([&](rdtest::NetworkNamespace& ns) { Run(ns, mebibytes << 20, zeros, status); });
    if (!skipped.empty()) {
        std::printf("FileShareRoutedBench: not run, %s\n", skipped.c_str());
        return 0;
    }
    return status;
}
