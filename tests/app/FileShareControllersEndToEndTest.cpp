// The meeting file controller and the cloud-storage file controller among built programs, each
// with a sharing GUI stand-in driving them as the file-box widget does (share_peer --controller),
// through the fake master and the fake router. P1 organizes, gives P2 and P3 the file-box rights
// and shares four files; P2 downloads them whole over a file of the same name it already has,
// answering the overwrite question; P3 downloads too until P1 takes its rights, and its running
// download ends with its event. In a second meeting P1 shares three files picked from the cloud
// stand-in (the test's HTTPS server): P2 fetches the whole one, cuts the one longer than announced
// and reports it failed, and refuses the redirect to a local file, reading nothing of its disk.
// Each runs in a network namespace of its own, as the router listens on the keep-alive port.
#include "app/RoutedPrograms.h"
#include "support/FakeHttpServer.h"
#include "support/FakeMaster.h"
#include "support/FileSha256.h"
#include "support/ScratchFolder.h"
#include "support/TestTlsAuthority.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_SHARE_PEER_PATH)

namespace filesharecontrollersendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::FileText;
using rdtest::RecordLines;
using rdtest::SessionProgram;

constexpr const char* kPassword = "Quay-Lantern7";
constexpr uint32_t kSalt = 5113;
// The id the joiners pass. The organizer asks for a new meeting instead, so this must be the id
// the fake master gives the first meeting it makes.
constexpr const char* kMeeting = "m40-000-001";
constexpr uint32_t kSession = 7;
// The ids follow the order in which the programs come online at the master, so each test waits for
// one machine to be online before it starts the next.
constexpr uint32_t kIdP1 = rdtest::FakeMaster::kFirstNewID;
constexpr uint32_t kIdP2 = kIdP1 + 1;
constexpr uint32_t kIdP3 = kIdP1 + 2;
// 209,715,200 bytes, large enough that P3's download is still running when its rights are taken.
constexpr uintmax_t kBigSize = uintmax_t(200) << 20;

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

std::vector<std::string> PeerArguments(const SessionProgram& peer, bool organizer, uint32_t clientId,
                                       const std::string& name)
{
    return {"--connect", organizer ? "SPECIAL_ID_NEW_MEETING" : kMeeting, "--meeting-flags", "1", "--password",
            kPassword, "--name", name, "--session", std::to_string(kSession), "--client-id", std::to_string(clientId),
            "--log", (peer.Home() / "share-log").string(), "--controller", "1", "--max-size", "0"};
}

// Fills the file from a generator that depends only on the seed: the same seed repeats the same
// bytes, and a different seed for each file makes a mix-up between two files show in the hash.
void WriteBytes(const fs::path& path, std::size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    uint32_t value = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        // Unsigned arithmetic wraps at 32 bits by definition, which the generator relies on. The
        // top byte is taken because the low bits of such a generator repeat after short periods.
        value = value * 1103515245u + 12345u;
        byte = char(value >> 24);
    }
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // when the caller hashes it.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Splits a record line at white space and keeps the words with an equals sign, cut at the first
// one. "complete kind=box name=page.bin size=4096" gives kind, name and size, and drops
// "complete". A value with a space in it would lose all after the space, so the tests' file names
// have none.
std::map<std::string, std::string> Fields(const std::string& line)
{
    std::map<std::string, std::string> fields;
    std::istringstream words(line);
    for (std::string word; words >> word;)
        if (const auto equals = word.find('='); equals != std::string::npos)
            fields[word.substr(0, equals)] = word.substr(equals + 1);
    return fields;
}

// The files a stand-in downloaded whole, of one kind: name to "size sha256".
std::map<std::string, std::string> Completed(const SessionProgram& peer, const std::string& kind)
{
    // Keyed by name, so a file completed twice counts once and its later line wins. Waiting on the
    // size of this map therefore waits for distinct files.
    std::map<std::string, std::string> done;
    for (const std::string& line : RecordLines(peer.Record(), "complete kind=" + kind + " "))
        if (auto fields = Fields(line); !fields["name"].empty())
            done[fields["name"]] = fields["size"] + " " + fields["sha256"];
    return done;
}

// Builds the same "size sha256" text as Completed, so that the two can be compared directly. A
// missing file makes file_size throw.
std::string Expected(const fs::path& path)
{
    return std::to_string(fs::file_size(path)) + " " + rdtest::Sha256Of(path);
}

// Lists everything directly in the folder, partial files and subfolders included. The directory's
// order is unspecified, hence the sorting before a comparison.
std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Peers {
    // The first list goes to the router, the second to the master. Both need the same password and
    // salt, as the master leaves the check of the proof to the router.
    Peers()
        : peers({"--meeting-admission", "1", "--meeting-password", kPassword, "--meeting-salt", std::to_string(kSalt)},
                {"--meeting-password", kPassword, "--meeting-salt", std::to_string(kSalt), "--meeting-proof-at-router",
                 "1"})
    {
    }
    // Each machine is held by pointer, so the reference returned for P1 stays valid when adding P2
    // and P3 makes the vector grow. The LAN port must differ between machines of one test, as they
    // share a namespace.
    SessionProgram& Machine(const char* lanPort)
    {
        machines.push_back(std::make_unique<SessionProgram>(rdtest::RoutedOnlineArguments(peers.master.Port(), lanPort)));
        return *machines.back();
    }
    std::string Logs() const
    {
        std::string text;
        for (std::size_t i = 0; i < machines.size(); ++i)
            if (fs::exists(machines[i]->Record()))
                text += "\n----\nP" + std::to_string(i + 1) + "'s stand-in:\n" + FileText(machines[i]->Record()) +
                        machines[i]->Gui().Output();
        return text;
    }
    rdtest::RoutedPeers peers;
    // Declared after the master and router, so destroyed before them: the programs go first, then
    // the servers they are connected to.
    std::vector<std::unique_ptr<SessionProgram>> machines;
};

// The stand-ins run as the programs' user: they read below the scratch folder and write into the
// download folders.
void OpenTo(const fs::path& root, const std::vector<fs::path>& downloads)
{
    // Mode 0755 for folders; files lose the three execute bits and get 0644. Only what exists at
    // the time of the call is changed, so the callers create their inputs first. The assertion
    // below leaves just this function, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    // The recursive walk doesn't visit the root itself, and without access to it nothing below
    // could be reached.
    fs::permissions(root, readable);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        fs::permissions(entry.path(), entry.is_directory() ? readable : readable & ~fs::perms::owner_exec &
                                                                            ~fs::perms::group_exec &
                                                                            ~fs::perms::others_exec);
    // Only the download folder itself changes owner, not the files in it. A group of -1 leaves the
    // group as it is.
    for (const fs::path& download : downloads)
        for (const auto& entry : std::vector<fs::path>{download})
            ASSERT_EQ(::chown(entry.c_str(), SessionProgram::User(),
                              SessionProgram::User() == ::geteuid() ? ::getegid() : gid_t(-1)),
                      0)
                << entry;
}

bool Shows(const SessionProgram& peer, const std::string& text) { return rdtest::RecordShows(peer.Record(), text); }

void MeetingSharing(rdtest::NetworkNamespace& ns)
{
    // A new network namespace starts with its loopback interface down, and the programs reach each
    // other over it.
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::ScratchFolder files;
    const fs::path source = files.Path() / "source";
    const fs::path downloadP2 = files.Path() / "p2";
    const fs::path downloadP3 = files.Path() / "p3";
    for (const fs::path& folder : {source, downloadP2, downloadP3})
        fs::create_directories(folder);
    std::map<std::string, std::string> expected;
    std::string shares;
    uint32_t seed = 1;
    // The sizes cover less than a page, exactly 4096 bytes, one byte more than 64 KiB, and the
    // large file.
    for (const auto& [name, size] : std::vector<std::pair<std::string, std::size_t>>{
             {"notes.txt", 17}, {"page.bin", 4096}, {"odd.bin", 65537}, {"big.bin", std::size_t(kBigSize)}}) {
        WriteBytes(source / name, size, seed++);
        expected[name] = Expected(source / name);
        shares += (shares.empty() ? "" : ":") + (source / name).string();
    }
    // The clash for the overwrite question: same name as a shared file, other content. It must be
    // there before P2 starts downloading.
    std::ofstream(downloadP2 / "notes.txt") << "P2's own notes";
    ASSERT_NO_FATAL_FAILURE(OpenTo(files.Path(), {downloadP2, downloadP3}));
    // OpenTo gave away the folder but not this file, which would otherwise still belong to the
    // test's user.
    ASSERT_EQ(::chown((downloadP2 / "notes.txt").c_str(), SessionProgram::User(), gid_t(-1)), 0);

    Peers all;
    SessionProgram& p1 = all.Machine("5940");
    ASSERT_TRUE(rdtest::RoutedOnline(p1)) << p1.Log();
    SessionProgram& p2 = all.Machine("5941");
    ASSERT_TRUE(rdtest::RoutedOnline(p2)) << p2.Log();
    SessionProgram& p3 = all.Machine("5942");
    ASSERT_TRUE(rdtest::RoutedOnline(p3)) << p3.Log();

    ASSERT_TRUE(p1.StartGuiProgram(
        RD_SHARE_PEER_PATH,
        Joined(PeerArguments(p1, true, kIdP1, "Pam"),
               {"--share", shares, "--grant-rights", std::to_string(kIdP2) + "," + std::to_string(kIdP3),
                "--take-rights", std::to_string(kIdP3)})))
        << p1.Log();
    ASSERT_TRUE(Shows(p1, "answer Success")) << all.Logs();
    // P2 starts only once all four files are listed, so it meets the complete box.
    ASSERT_TRUE(rdtest::Eventually([&] { return RecordLines(p1.Record(), "listed kind=box").size() == 4; },
                                   rdtest::ProgramProcess::kWaitLimit))
        << all.Logs();

    ASSERT_TRUE(p2.StartGuiProgram(RD_SHARE_PEER_PATH, Joined(PeerArguments(p2, false, kIdP2, "Pia"),
                                                             {"--download", downloadP2.string(), "--overwrite", "1"})))
        << p2.Log();
    // The wait counts names only; sizes and hashes are compared after it, so a damaged file fails
    // there with both maps printed instead of running into the time limit.
    ASSERT_TRUE(rdtest::Eventually([&] { return Completed(p2, "box").size() == expected.size(); },
                                   rdtest::ProgramProcess::kWaitLimit * 4))
        << all.Logs();
    EXPECT_EQ(Completed(p2, "box"), expected) << all.Logs();
    EXPECT_TRUE(Shows(p2, "exists kind=box name=notes.txt answer=overwrite")) << all.Logs();

    ASSERT_TRUE(p3.StartGuiProgram(RD_SHARE_PEER_PATH,
                                   Joined(PeerArguments(p3, false, kIdP3, "Pit"), {"--download", downloadP3.string()})))
        << p3.Log();
    ASSERT_TRUE(Shows(p1, "granted rights client=" + std::to_string(kIdP3))) << all.Logs();
    ASSERT_TRUE(Shows(p3, "listed kind=box name=big.bin")) << all.Logs();
    // The rights are taken while the large file is under way; the grant was a rights change too.
    ASSERT_TRUE(Shows(p3, "downloading kind=box name=big.bin")) << all.Logs();
    // Counted before the signal, since the grant has already left such a line: with one line now,
    // the wait below needs a second. Counting afterwards could include the new line and wait in
    // vain.
    const std::size_t changes = RecordLines(p3.Record(), "rights changed kind=box").size();
    ASSERT_EQ(::kill(p1.Gui().Pid(), SIGHUP), 0);
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return RecordLines(p3.Record(), "rights changed kind=box").size() > changes; },
        rdtest::ProgramProcess::kWaitLimit))
        << all.Logs();
    // The name is left open, so the end of a download of any box file satisfies this.
    ASSERT_TRUE(Shows(p3, "ended kind=box name=")) << all.Logs();
    EXPECT_LT(Completed(p3, "box").size(), expected.size()) << all.Logs();
    // What P2 has stays whole.
    for (const auto& [name, sizeAndHash] : expected)
        EXPECT_EQ(Expected(downloadP2 / name), sizeAndHash) << name;
}

void CloudSharing(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::ScratchFolder files;
    const fs::path download = files.Path() / "p2";
    const fs::path secret = files.Path() / "secret.txt";
    const fs::path authority = files.Path() / "authority.pem";
    fs::create_directories(download);
    std::ofstream(secret) << "P2's local data";
    fs::copy_file(rdtest::TestTlsAuthority::Shared().AuthorityFile(), authority);
    ASSERT_NO_FATAL_FAILURE(OpenTo(files.Path(), {download}));
    // 3 MiB with a pattern that repeats every 253 bytes (0, 131, 9, ...). That doesn't line up
    // with blocks of a power of two, so a block put in the wrong place changes the hash.
    std::string whole(3 << 20, '\0');
    for (std::size_t i = 0; i < whole.size(); ++i)
        whole[i] = char(i * 131 % 253);
    // Written after OpenTo, as only the test itself reads it, for the size and hash to expect.
    std::ofstream(files.Path() / "whole.expected", std::ios::binary) << whole;

    // The handler refers to the content and the secret's path by reference, so both are declared
    // before the server and outlive it.
    rdtest::FakeHttpServer cloud(
        [&](const rdtest::HttpRequestRecord& request) {
            rdtest::HttpAnswer answer;
            if (request.target == "/whole.bin") {
                answer.body = whole;
            } else if (request.target == "/larger.bin") {
                // 100,000 bytes, where the pick below announces 1,000.
                answer.body = std::string(100000, 'x');
            } else {
                answer.status = 302;
                answer.reason = "Found";
                answer.headers = {{"Location", "file://" + secret.string()}};
            }
            return answer;
        },
        rdtest::TestTlsAuthority::Shared().Server());
    // Each pick is name|size|URL, with semicolons between them. The 15 announced for moved.bin is
    // exactly the length of the secret's text, so a followed redirect couldn't be caught by its
    // size alone.
    const std::string picks = "whole.bin|" + std::to_string(whole.size()) + "|" + cloud.Url("/whole.bin") +
                              ";larger.bin|1000|" + cloud.Url("/larger.bin") + ";moved.bin|15|" + cloud.Url("/moved");

    Peers all;
    SessionProgram& p1 = all.Machine("5940");
    ASSERT_TRUE(rdtest::RoutedOnline(p1)) << p1.Log();
    SessionProgram& p2 = all.Machine("5941");
    ASSERT_TRUE(rdtest::RoutedOnline(p2)) << p2.Log();
    ASSERT_TRUE(p1.StartGuiProgram(RD_SHARE_PEER_PATH, Joined(PeerArguments(p1, true, kIdP1, "Pam"),
                                                             {"--cloud-pick", picks, "--grant-rights",
                                                              std::to_string(kIdP2)})))
        << p1.Log();
    ASSERT_TRUE(Shows(p1, "answer Success")) << all.Logs();
    ASSERT_TRUE(rdtest::Eventually([&] { return RecordLines(p1.Record(), "listed kind=cloud").size() == 3; },
                                   rdtest::ProgramProcess::kWaitLimit))
        << all.Logs();
    ASSERT_TRUE(p2.StartGuiProgram(RD_SHARE_PEER_PATH,
                                   Joined(PeerArguments(p2, false, kIdP2, "Pia"),
                                          {"--download", download.string(), "--cloud-hosts", "127.0.0.1",
                                           "--cloud-ca", authority.string()})))
        << p2.Log();
    ASSERT_TRUE(Shows(p2, "complete kind=cloud name=whole.bin")) << all.Logs();
    // A name that never completed gives an empty string here, which can't equal the expected text.
    EXPECT_EQ(Completed(p2, "cloud")["whole.bin"], Expected(files.Path() / "whole.expected")) << all.Logs();
    // Both failures are awaited before the folder is examined; a download still running could
    // otherwise add a file after the check.
    ASSERT_TRUE(Shows(p2, "ended kind=cloud name=larger.bin")) << all.Logs();
    ASSERT_TRUE(Shows(p2, "ended kind=cloud name=moved.bin")) << all.Logs();
    EXPECT_EQ(Names(download), std::vector<std::string>{"whole.bin"}) << "nothing partial, nothing of the disk";
    EXPECT_EQ(FileText(secret), "P2's local data");
    // One request each for /whole.bin, /larger.bin and /moved. A retry of a failed file would
    // raise the count.
    EXPECT_EQ(cloud.Requests().size(), 3u) << "each file asked for once, the redirect not followed";
    // SIGTERM ends the stand-in in order.
    ASSERT_EQ(::kill(p2.Gui().Pid(), SIGTERM), 0);
    EXPECT_EQ(p2.Gui().WaitForExit(), 0) << all.Logs();
}

// Ports belong to a network namespace, so this test and the next can use the same LAN ports
// without disturbing each other.
TEST(FileShareControllersEndToEndTest, ThreeParticipantsShareDownloadAnswerTheOverwriteAndLoseTheirRights)
{
    rdtest::RunInOwnNetworkNamespace(MeetingSharing);
}

TEST(FileShareControllersEndToEndTest, APickedCloudFileArrivesWholeAndBadOnesEndFailedWithoutTouchingTheDisk)
{
    rdtest::RunInOwnNetworkNamespace(CloudSharing);
}

} // namespace
} // namespace filesharecontrollersendtoendtest

#endif
