// Files shared in a meeting's file box among three built programs, each with a sharing GUI
// stand-in (tests/support/programs/share_peer.cpp), through the fake master and the fake router,
// which admits the joiners as a meeting router does. P1 hosts the meeting and shares a 200 MiB file
// and a few small ones (a folder it is given is refused: the file box takes files only); P2 joins
// and downloads them at once; P3 joins once P2 has them all and downloads them too: each receives
// every file whole, with P1's SHA-256. P1 then stops sharing the big file while P3 still receives
// it: P3's reception ends with its event and P2's files stay. In a meeting of its own P1 announces
// its list once more under the names "../x", "/etc/x" and "a/b": P2 refuses those entries, and
// nothing lands outside its download folder. All of it runs in a network namespace of its own, as the router listens on
// the keep-alive port.
#include "app/RoutedPrograms.h"
#include "support/FakeMaster.h"
#include "support/FileSha256.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_SHARE_PEER_PATH)

namespace fileshareendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::FileText;
using rdtest::RecordLines;
using rdtest::SessionProgram;

constexpr const char* kPassword = "Quay-Lantern7";
constexpr uint32_t kSalt = 5113;
constexpr const char* kMeeting = "m40-000-001";
constexpr uint32_t kSession = 7;
constexpr uint32_t kIdP1 = rdtest::FakeMaster::kFirstNewID;
constexpr uint32_t kIdP2 = kIdP1 + 1;
constexpr uint32_t kIdP3 = kIdP1 + 2;
// Above the file box's own maximum, and above what the network side would hold for a downloader
// that reads slowly (under a sanitizer on two cores): its router link waits for it instead.
constexpr uintmax_t kBigSize = uintmax_t(200) << 20;
constexpr const char* kBig = "big.bin";

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

std::vector<std::string> RouterArguments()
{
    return {"--meeting-admission", "1", "--meeting-password", kPassword, "--meeting-salt", std::to_string(kSalt)};
}

std::vector<std::string> MasterArguments()
{
    return {"--meeting-password", kPassword, "--meeting-salt", std::to_string(kSalt), "--meeting-proof-at-router",
            "1"};
}

// The organizer makes a new meeting; the others join the first one the fake master made.
std::vector<std::string> PeerArguments(const SessionProgram& peer, bool organizer, uint32_t clientId,
                                       const std::string& name)
{
    return {"--connect", organizer ? "SPECIAL_ID_NEW_MEETING" : kMeeting, "--meeting-flags", "1", "--password",
            kPassword, "--name", name, "--session", std::to_string(kSession), "--client-id", std::to_string(clientId),
            "--log", (peer.Home() / "share-log").string()};
}

// A file of a few pages of bytes that depend on the seed.
void WriteSmall(const fs::path& path, std::size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    uint32_t value = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        value = value * 1103515245u + 12345u;
        byte = char(value >> 24);
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

// Mostly a hole, with some bytes at its start, middle and end, so that a misplaced chunk shows.
void WriteBig(const fs::path& path)
{
    {
        std::ofstream out(path, std::ios::binary);
        out << "start of the big file";
    }
    fs::resize_file(path, kBigSize);
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(std::streamoff(kBigSize / 2));
    out << "middle of the big file";
    out.seekp(std::streamoff(kBigSize - 20));
    out << "end of the big file";
}

// "name=value" words of a record line.
std::map<std::string, std::string> Fields(const std::string& line)
{
    std::map<std::string, std::string> fields;
    std::istringstream words(line);
    for (std::string word; words >> word;)
        if (const auto equals = word.find('='); equals != std::string::npos)
            fields[word.substr(0, equals)] = word.substr(equals + 1);
    return fields;
}

// The completed files of a stand-in's record: name to "size sha256".
std::map<std::string, std::string> Completed(const SessionProgram& peer)
{
    std::map<std::string, std::string> done;
    for (const std::string& line : RecordLines(peer.Record(), "complete "))
        if (auto fields = Fields(line); !fields["name"].empty())
            done[fields["name"]] = fields["size"] + " " + fields["sha256"];
    return done;
}

// Every path below the folder, relative to it, with each regular file's size.
std::map<std::string, uintmax_t> Listing(const fs::path& root)
{
    std::map<std::string, uintmax_t> listing;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        listing[fs::relative(it->path(), root).string()] =
            it->is_regular_file() && !it->is_symlink() ? it->file_size() : uintmax_t(-1);
    return listing;
}

// Every regular file below the folder, by its path.
std::set<fs::path> FilesBelow(const fs::path& root)
{
    std::set<fs::path> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->is_regular_file())
            files.insert(it->path());
    return files;
}

struct Peers {
    Peers() : peers(RouterArguments(), MasterArguments()) {}

    SessionProgram& Machine(const char* lanPort)
    {
        machines.push_back(std::make_unique<SessionProgram>(
            rdtest::RoutedOnlineArguments(peers.master.Port(), lanPort)));
        return *machines.back();
    }

    std::string Logs() const
    {
        std::string text = "router:\n" + FileText(peers.router.Log());
        for (std::size_t i = 0; i < machines.size(); ++i)
        {
            // A stand-in that never started has no record and no output.
            const bool started = fs::exists(machines[i]->Record());
            text += "\n----\nP" + std::to_string(i + 1) + "'s stand-in:\n" +
                    (started ? FileText(machines[i]->Record()) + machines[i]->Gui().Output() : std::string()) +
                    "\nP" + std::to_string(i + 1) + "'s transceiver log:\n";
            std::error_code error;
            for (const auto& file : fs::recursive_directory_iterator(machines[i]->Home(), error)) {
                if (!file.is_regular_file() || file.path().filename().string().find("og") == std::string::npos)
                    continue;
                text += "[" + file.path().string() + "]\n";
                std::istringstream log(FileText(file.path()));
                for (std::string line; std::getline(log, line);)
                    // The stand-in's lines, and the program's about streams, its link and its errors.
                    if (line.find(" G") == std::string::npos || line.find("Stream") != std::string::npos ||
                        line.find("IPC") != std::string::npos || line.find("Process") != std::string::npos ||
                        line.find("!!") != std::string::npos)
                        text += line + "\n";
            }
        }
        return text;
    }

    rdtest::RoutedPeers peers;
    std::vector<std::unique_ptr<SessionProgram>> machines;
};

// The stand-ins run as the programs' user: they read below the scratch folder and write into
// the download folders.
void OpenTo(const fs::path& root, const std::vector<fs::path>& downloads)
{
    const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(root, readable);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        fs::permissions(entry.path(), entry.is_directory() ? readable : readable & ~fs::perms::owner_exec &
                                                                            ~fs::perms::group_exec &
                                                                            ~fs::perms::others_exec);
    for (const fs::path& download : downloads)
        ASSERT_EQ(::chown(download.c_str(), SessionProgram::User(), SessionProgram::User() == ::geteuid() ? ::getegid()
                                                                                                             : gid_t(-1)),
                  0)
            << download;
}

bool Shows(const SessionProgram& peer, const std::string& text)
{
    return rdtest::RecordShows(peer.Record(), text);
}

void SharesAmongThree(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::ScratchFolder files;
    const fs::path source = files.Path() / "source";
    fs::create_directories(source / "a-folder");
    WriteBig(source / kBig);
    const std::vector<std::pair<std::string, std::size_t>> small = {{"notes.txt", 1}, {"page.bin", 4096},
                                                                    {"odd.bin", 65537}, {"empty.txt", 0}};
    std::map<std::string, std::string> expected{
        {kBig, std::to_string(kBigSize) + " " + rdtest::Sha256Of(source / kBig)}};
    std::string shares = (source / kBig).string() + ":" + (source / "a-folder").string();
    uint32_t seed = 1;
    for (const auto& [name, size] : small) {
        WriteSmall(source / name, size, seed++);
        expected[name] = std::to_string(size) + " " + rdtest::Sha256Of(source / name);
        shares += ":" + (source / name).string();
    }
    const fs::path downloadP2 = files.Path() / "p2";
    const fs::path downloadP3 = files.Path() / "p3";
    fs::create_directories(downloadP2);
    fs::create_directories(downloadP3);
    ASSERT_NO_FATAL_FAILURE(OpenTo(files.Path(), {downloadP2, downloadP3}));

    Peers all;
    SessionProgram& p1 = all.Machine("5940");
    ASSERT_TRUE(rdtest::RoutedOnline(p1)) << p1.Log();
    SessionProgram& p2 = all.Machine("5941");
    ASSERT_TRUE(rdtest::RoutedOnline(p2)) << p2.Log();
    SessionProgram& p3 = all.Machine("5942");
    ASSERT_TRUE(rdtest::RoutedOnline(p3)) << p3.Log();
    ASSERT_EQ(p1.Program().ComputerId(), kIdP1);
    ASSERT_EQ(p3.Program().ComputerId(), kIdP3);

    // The big file is above the file box's own maximum, which bounds a reception too: every
    // stand-in lifts it.
    ASSERT_TRUE(p1.StartGuiProgram(RD_SHARE_PEER_PATH, Joined(PeerArguments(p1, true, kIdP1, "Pam"),
                                                             {"--share", shares, "--max-size", "0", "--unshare", kBig})))
        << p1.Log();
    ASSERT_TRUE(Shows(p1, "answer ")) << all.Logs();
    ASSERT_EQ(p1.Answer(), "Success") << all.Logs();
    ASSERT_TRUE(Shows(p1, "instance id=")) << all.Logs();
    ASSERT_TRUE(Shows(p1, "refused path=" + (source / "a-folder").string() + " event=15")) << all.Logs();
    ASSERT_TRUE(rdtest::Eventually([&] { return RecordLines(p1.Record(), "shared name=").size() == expected.size(); },
                                   rdtest::ProgramProcess::kWaitLimit))
        << all.Logs();

    ASSERT_TRUE(p2.StartGuiProgram(RD_SHARE_PEER_PATH,
                                   Joined(PeerArguments(p2, false, kIdP2, "Pia"), {"--download", downloadP2.string(), "--max-size", "0"})))
        << p2.Log();
    ASSERT_TRUE(rdtest::Eventually([&] { return Completed(p2).size() == expected.size(); },
                                   rdtest::ProgramProcess::kWaitLimit * 4))
        << all.Logs();
    EXPECT_EQ(Completed(p2), expected) << all.Logs();

    // A late downloader gets every file too.
    ASSERT_TRUE(p3.StartGuiProgram(RD_SHARE_PEER_PATH,
                                   Joined(PeerArguments(p3, false, kIdP3, "Pit"), {"--download", downloadP3.string(), "--max-size", "0"})))
        << p3.Log();
    ASSERT_TRUE(Shows(p3, "started name=" + std::string(kBig))) << all.Logs();
    ASSERT_EQ(::kill(p1.Gui().Pid(), SIGUSR1), 0);
    ASSERT_TRUE(Shows(p1, "unshared name=" + std::string(kBig))) << all.Logs();
    ASSERT_TRUE(rdtest::Eventually([&] { return Completed(p3).size() + 1 == expected.size(); },
                                   rdtest::ProgramProcess::kWaitLimit * 4))
        << all.Logs();
    std::map<std::string, std::string> smallOnes = expected;
    smallOnes.erase(kBig);
    EXPECT_EQ(Completed(p3), smallOnes) << all.Logs();
    ASSERT_TRUE(Shows(p3, "ended name=" + std::string(kBig) + " event=")) << all.Logs();
    // What P2 already has stays.
    for (const auto& [name, sizeAndHash] : expected)
        EXPECT_EQ(std::to_string(fs::file_size(downloadP2 / name)) + " " + rdtest::Sha256Of(downloadP2 / name),
                  sizeAndHash)
            << name;
}

void ForgedNamesStayInTheFolder(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::ScratchFolder files;
    const fs::path source = files.Path() / "source";
    const fs::path download = files.Path() / "box" / "download";
    fs::create_directories(source);
    fs::create_directories(download);
    std::string shares;
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
        WriteSmall(source / name, 300, uint32_t(shares.size()));
        shares += (shares.empty() ? "" : ":") + (source / name).string();
    }
    ASSERT_NO_FATAL_FAILURE(OpenTo(files.Path(), {download}));
    const std::set<fs::path> before = FilesBelow(files.Path());
    ASSERT_TRUE(Listing(download).empty());

    Peers all;
    SessionProgram& p1 = all.Machine("5940");
    ASSERT_TRUE(rdtest::RoutedOnline(p1)) << p1.Log();
    SessionProgram& p2 = all.Machine("5941");
    ASSERT_TRUE(rdtest::RoutedOnline(p2)) << p2.Log();
    ASSERT_TRUE(p1.StartGuiProgram(RD_SHARE_PEER_PATH,
                                   Joined(PeerArguments(p1, true, kIdP1, "Pam"), {"--share", shares, "--forge", "../x,/etc/x,a/b"})))
        << p1.Log();
    ASSERT_TRUE(rdtest::Eventually([&] { return RecordLines(p1.Record(), "shared name=").size() == 3; },
                                   rdtest::ProgramProcess::kWaitLimit))
        << all.Logs();
    ASSERT_TRUE(p2.StartGuiProgram(RD_SHARE_PEER_PATH,
                                   Joined(PeerArguments(p2, false, kIdP2, "Pia"), {"--download", download.string()})))
        << p2.Log();
    ASSERT_TRUE(rdtest::Eventually([&] { return Completed(p2).size() == 3; }, rdtest::ProgramProcess::kWaitLimit))
        << all.Logs();
    const auto listed = Listing(download);

    const std::size_t listsBefore = RecordLines(p2.Record(), "event type=2 ").size();
    ASSERT_EQ(::kill(p1.Gui().Pid(), SIGUSR2), 0);
    ASSERT_TRUE(Shows(p1, "forged names=3")) << all.Logs();
    // P2 takes the forged list, refuses its entries and asks for nothing under their names.
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return RecordLines(p2.Record(), "event type=2 ").size() > listsBefore; },
        rdtest::ProgramProcess::kWaitLimit))
        << all.Logs();
    EXPECT_TRUE(RecordLines(p2.Record(), "offered name=").size() == 3) << all.Logs();
    std::set<fs::path> after = FilesBelow(files.Path());
    for (const fs::path& path : FilesBelow(download))
        after.erase(path);
    EXPECT_EQ(after, before) << all.Logs();
    EXPECT_FALSE(fs::exists(files.Path() / "box" / "x"));
    EXPECT_FALSE(fs::exists("/etc/x"));
    for (const auto& [path, size] : Listing(download))
        EXPECT_FALSE(path.rfind("..", 0) == 0) << path;
    EXPECT_EQ(listed.size(), 3u);
}

TEST(FileShareEndToEndTest, ThreeParticipantsShareAndDownloadAndAnUnsharedFileEndsItsReception)
{
    rdtest::RunInOwnNetworkNamespace(SharesAmongThree);
}

TEST(FileShareEndToEndTest, ForgedNamesOfASharedListLandNowhereOutsideTheDownloadFolder)
{
    rdtest::RunInOwnNetworkNamespace(ForgedNamesStayInTheFolder);
}

} // namespace
} // namespace fileshareendtoendtest

#endif
