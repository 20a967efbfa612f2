// The classic file transfer between built programs through the fake master and the fake router:
// A (incoming, its desktop process on the test's Xvfb, its files in a folder of the test) and B,
// whose interface is the test peer ft_peer: it logs in to A with A's fixed session password,
// runs the client thread of the classic feature through the session's pseudo socket, lists A's
// folder and downloads a tree of it. Every file arrives whole (its SHA-256 is that of A's), a
// folder link arrives as nothing or as a link (never the linked folder's content), and A's log
// shows the session and each file; a second download sends no file again; a download that ends
// with B killed part-way resumes from the offset the next time. A whose access control denies
// file transfer refuses the session with its error and sends nothing.
#include "app/RoutedPrograms.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "support/Eventually.h"
#include "support/FileSha256.h"
#include "support/ScratchFolder.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH) && defined(RD_FT_PEER_PATH)

namespace classicfiletransferendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::OwnLines;
using rdtest::ProgramProcess;
using rdtest::ScreenPicture;
using rdtest::SessionProgram;

constexpr const char* kPassword = "classic transfer 16";
// Sizes around the package size (81 920) and one large file: 64 MiB keeps a sanitizer build's run
// within a few minutes on two loaded cores (the transfer waits for an acknowledgement after each
// package, over the router, and both sides compute the file's CRC-32 at each offer).
constexpr std::size_t kLargeSize = 64u << 20;
constexpr std::size_t kFileCount = 200;
// A download runs far longer than a program's start.
constexpr std::chrono::seconds kTransferLimit{900};

using rdtest::Sha256Of;

void WriteRandomFile(const fs::path& path, std::size_t size, std::mt19937_64& random)
{
    std::vector<uint64_t> words((size + 7) / 8);
    for (uint64_t& word : words)
        word = random();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words.data()), std::streamsize(size));
}

// What A serves and where B puts it: A's folder "served" holds the tree "tree" (200 files: empty,
// 1 byte, 81 920, 81 921, the large one and small ones in subfolders) with a link to a folder
// outside it; B writes into "received".
struct TransferFiles {
    TransferFiles()
    {
        std::mt19937_64 random{std::random_device{}()};
        fs::create_directories(Tree() / "deeper" / "deepest");
        fs::create_directories(Outside());
        fs::create_directories(Received());
        const std::vector<std::pair<std::string, std::size_t>> sized = {
            {"empty", 0}, {"one-byte", 1}, {"one-package", 81920}, {"one-package-and-a-byte", 81921},
            {"large", kLargeSize}};
        for (const auto& [name, size] : sized) {
            WriteRandomFile(Tree() / name, size, random);
            expected[name] = {size, Sha256Of(Tree() / name)};
        }
        for (std::size_t i = expected.size(); i < kFileCount; ++i) {
            const std::string name =
                (i % 3 == 0 ? "" : i % 3 == 1 ? "deeper/" : "deeper/deepest/") + ("small-" + std::to_string(i));
            WriteRandomFile(Tree() / name, 100 + i * 37, random);
            expected[name] = {100 + i * 37, Sha256Of(Tree() / name)};
        }
        WriteRandomFile(Outside() / "secret", 4096, random);
        fs::create_directory_symlink(Outside(), Tree() / "link-to-outside");
        ::chmod(folder.Path().c_str(), 0755);
        rdtest::GiveToUser(folder.Path(), SessionProgram::User());
    }
    fs::path Served() const { return folder.Path() / "served"; }
    fs::path Tree() const { return Served() / "tree"; }
    fs::path Outside() const { return folder.Path() / "outside"; }
    fs::path Received() const { return folder.Path() / "received"; }

    // Relative path in the tree to size and SHA-256.
    std::map<std::string, std::pair<std::size_t, std::string>> expected;
    rdtest::ScratchFolder folder{ProgramProcess::HomeParent()};
};

// One run of ft_peer against A, with its own record; it ends by itself (or is killed by itself).
class PeerRun {
public:
    PeerRun(SessionProgram& b, uint32_t idA, uint32_t session, std::vector<std::string> steps)
        : m_record(b.Home() / ("ft-peer-" + std::to_string(session) + ".txt"))
    {
        std::vector<std::string> arguments = {"--port", std::to_string(b.Program().IpcPort()), "--type", "2",
                                              "--connect", std::to_string(idA), "--session", std::to_string(session),
                                              "--password", kPassword, "--record", m_record.string()};
        arguments.insert(arguments.end(), steps.begin(), steps.end());
        ProgramProcess::Options output;
        output.outputName = "ft-peer-" + std::to_string(session);
        m_process = std::make_unique<ProgramProcess>(RD_FT_PEER_PATH, b.Home(), arguments, output);
    }
    // The exit code, or -1 for a signal or a run past the limit (then `signal` tells which).
    int Wait(int* signal = nullptr)
    {
        rdtest::Eventually([&] { return !m_process->Running(); }, kTransferLimit);
        if (m_process->Running())
            return -1;
        const int status = m_process->WaitForExit();
        if (signal)
            *signal = status == -1 ? SIGKILL : 0;
        return status;
    }
    std::vector<std::string> Lines(const std::string& text) const { return rdtest::RecordLines(m_record, text); }
    // In the order of the names, not of the walk.
    std::vector<std::string> StartingWith(const std::string& text) const
    {
        std::vector<std::string> lines = Lines(text);
        std::erase_if(lines, [&](const std::string& line) { return line.rfind(text, 0) != 0; });
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    std::string Text() const { return rdtest::FileText(m_record) + m_process->Output(); }

    // The files of the record ("file path=P size=S sha256=H"): path to (size, hash).
    std::map<std::string, std::pair<std::size_t, std::string>> Files(const std::string& under) const
    {
        std::map<std::string, std::pair<std::size_t, std::string>> files;
        for (const std::string& line : Lines("file path=")) {
            const std::size_t path = line.find("path=") + 5;
            const std::size_t size = line.find(" size=");
            const std::size_t hash = line.find(" sha256=");
            std::string relative = line.substr(path, size - path);
            if (relative.rfind(under, 0) == 0)
                relative = relative.substr(under.size());
            files[relative] = {std::stoull(line.substr(size + 6, hash - size - 6)), line.substr(hash + 8)};
        }
        return files;
    }

private:
    fs::path m_record;
    std::unique_ptr<ProgramProcess> m_process;
};

std::size_t CountLines(const std::vector<std::string>& lines, const std::string& text)
{
    std::size_t count = 0;
    for (const std::string& line : lines)
        count += line.find(text) != std::string::npos;
    return count;
}

// A (incoming, with the access-control arguments given) and B online, A's desktop process up;
// runs the test's part with both and ends them.
void RunPrograms(rdtest::NetworkNamespace& ns, const std::vector<std::string>& accessOfA,
                 const std::function<void(SessionProgram& a, SessionProgram& b, uint32_t idA)>& part)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer xvfb{ScreenPicture::XvfbScreenSize()};
    if (!xvfb.Available())
        return ns.Skip("no X server for the test: " + xvfb.Problem());
    rdtest::XvfbScreen drawing(xvfb.Name());
    ASSERT_TRUE(drawing.Connected());
    ScreenPicture::Draw(drawing);

    rdtest::RoutedPeers peers;
    std::vector<std::string> argumentsA = rdtest::RoutedOnlineArguments(peers.master.Port(), "5940");
    argumentsA.insert(argumentsA.end(), accessOfA.begin(), accessOfA.end());
    SessionProgram a(
        argumentsA,
        [](const fs::path& home) {
            rdtest::WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(kPassword), SessionProgram::User());
        },
        xvfb.Name());
    SessionProgram b = peers.Machine("5941");
    ASSERT_TRUE(rdtest::RoutedOnline(a)) << a.Program().Output() << a.Log();
    ASSERT_TRUE(rdtest::RoutedOnline(b)) << b.Program().Output() << b.Log();
    ASSERT_TRUE(a.Program().WaitForLog("rondelmark: the session password is the fixed one of the settings")) << a.Log();
    ASSERT_TRUE(b.Program().WaitForLog("local processes connect on 127.0.0.1:")) << b.Log();

    // A starts its desktop process for the first incoming session; the login runs there.
    part(a, b, a.Program().ComputerId());

    // Each session starts a desktop process of its own, which its end stops: the last one may
    // still be on its way out.
    std::optional<rdtest::StartedDesktop> desktop;
    const std::vector<std::string> linesA = a.Program().LogLines();
    for (auto line = linesA.rbegin(); line != linesA.rend() && !desktop; ++line)
        if (const auto pid = rdtest::TextAfter({*line}, "Desktop process started, PID="))
            desktop.emplace(a.Program(), pid_t(std::stol(*pid)));
    b.StopAndExpectCleanExits();
    if (desktop && desktop->Running()) {
        EXPECT_TRUE(desktop->Stop()) << a.Log();
    }
    a.StopAndExpectCleanExits();
}

std::vector<std::string> DownloadSteps(const TransferFiles& files, std::vector<std::string> extra = {})
{
    std::vector<std::string> steps = {"--list",     files.Served().string(), "--from", files.Served().string(),
                                      "--download", "tree",                 "--into", files.Received().string()};
    steps.insert(steps.end(), extra.begin(), extra.end());
    return steps;
}

void TreeArrivesWholeSkipsWhatItHasAndResumes(rdtest::NetworkNamespace& ns)
{
    TransferFiles files;
    RunPrograms(ns, {}, [&](SessionProgram& a, SessionProgram& b, uint32_t idA) {
        const auto logs = [&] { return a.Log() + "\n----\n" + b.Log(); };
        // The first download: the listing of A's folder, then every file whole.
        PeerRun first(b, idA, 616001, DownloadSteps(files));
        ASSERT_EQ(first.Wait(), 0) << first.Text() << logs();
        EXPECT_EQ(first.Lines("listing folder=" + files.Served().string()).size(), 1u) << first.Text();
        EXPECT_EQ(first.Lines("entry name=tree attributes=10 ").size(), 1u) << first.Text();
        ASSERT_EQ(first.Lines("download ended").size(), 1u) << first.Text() << logs();
        EXPECT_EQ(first.Files("tree/"), files.expected) << first.Text();
        // The folder link arrives as nothing or as a link, never with the linked folder's file.
        EXPECT_FALSE(fs::exists(files.Received() / "tree" / "link-to-outside" / "secret"));
        for (const std::string& link : first.Lines("link path="))
            EXPECT_EQ(link.find("secret"), std::string::npos) << link;
        // The server cannot open the link as a file and says so; the peer skips it, as a person
        // would, and nothing else goes wrong.
        EXPECT_EQ(first.StartingWith("error ").size(), 0u) << first.Text();
        const std::vector<std::string> remoteErrors = first.Lines("remote-error ");
        ASSERT_LE(remoteErrors.size(), 1u) << first.Text();
        for (const std::string& error : remoteErrors)
            EXPECT_NE(error.find("link-to-outside"), std::string::npos) << error;

        // A's log shows the session and the files it sent: the first ones each with its path, the
        // rest counted by the limiter that keeps a partner from filling the log.
        const std::vector<std::string> linesA = OwnLines(a.Program());
        EXPECT_GE(CountLines(linesA, "CFileTransferThreadServer started."), 1u) << a.Log();
        const std::string sendText = rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_FT_SRV_MSG_SEND_FILE"));
        const std::string sendLine = "- " + sendText.substr(0, sendText.find("%1%"));
        const std::size_t shown = CountLines(linesA, sendLine);
        EXPECT_GE(shown, 1u) << a.Log();
        EXPECT_LT(shown, kFileCount) << a.Log();
        for (const std::string& line : linesA)
            if (line.find(sendLine) != std::string::npos)
                EXPECT_NE(line.find(files.Tree().string() + "/"), std::string::npos) << line;

        // The second download finds every file here already: none is sent again.
        PeerRun second(b, idA, 616002, DownloadSteps(files));
        ASSERT_EQ(second.Wait(), 0) << second.Text() << logs();
        ASSERT_EQ(second.Lines("download ended").size(), 1u) << second.Text();
        EXPECT_EQ(second.Lines("first-progress ").size(), 0u) << second.Text();
        EXPECT_EQ(second.Files("tree/"), files.expected) << second.Text();

        // Without its large file, B is killed once 40 % of it has come; the next run resumes at
        // what it had.
        fs::remove(files.Received() / "tree" / "large");
        const std::size_t killAt = kLargeSize * 4 / 10;
        PeerRun killed(b, idA, 616003, DownloadSteps(files, {"--kill-at", std::to_string(killAt)}));
        EXPECT_EQ(killed.Wait(), -1) << killed.Text();
        ASSERT_EQ(killed.Lines("killing at=").size(), 1u) << killed.Text() << logs();
        const std::uintmax_t kept = fs::file_size(files.Received() / "tree" / "large");
        EXPECT_GE(kept, killAt);
        EXPECT_LT(kept, kLargeSize);

        PeerRun resumed(b, idA, 616004, DownloadSteps(files));
        ASSERT_EQ(resumed.Wait(), 0) << resumed.Text() << logs();
        const std::vector<std::string> progress = resumed.Lines("first-progress ");
        ASSERT_EQ(progress.size(), 1u) << resumed.Text();
        EXPECT_NE(progress[0].find(" name=large "), std::string::npos) << progress[0];
        const std::size_t done = std::stoull(progress[0].substr(progress[0].find(" done=") + 6));
        EXPECT_GT(done, kept) << progress[0];
        EXPECT_LE(done, kept + 81920) << progress[0];
        EXPECT_EQ(resumed.Files("tree/"), files.expected) << resumed.Text();
    });
}

TEST(ClassicFileTransferEndToEndTest, ATreeArrivesWholeAgainIsSkippedAndAKilledDownloadResumesAtItsOffset)
{
    rdtest::RunInOwnNetworkNamespace(TreeArrivesWholeSkipsWhatItHasAndResumes);
}

std::vector<std::string> UploadSteps(const TransferFiles& files, const fs::path& into, std::vector<std::string> extra = {})
{
    std::vector<std::string> steps = {"--local", files.Served().string(), "--upload", "tree", "--to", into.string()};
    steps.insert(steps.end(), extra.begin(), extra.end());
    return steps;
}

// A file's modification time in whole seconds: what the wire's file time keeps of it.
int64_t ModifiedSeconds(const fs::path& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? int64_t(status.st_mtim.tv_sec) : -1;
}

// B's folder "served" is the upload's source here; A's folder "received" its target.
void UploadedTreeArrivesWholeAndExistingFilesGoAsAnswered(rdtest::NetworkNamespace& ns)
{
    TransferFiles files;
    // Times in the past, so that a file written now cannot pass for one whose time was set.
    for (const auto& [name, size] : files.expected) {
        const struct timespec times[2] = {{1600000000, 0}, {1600000000 + int64_t(size.first % 1000), 0}};
        ::utimensat(AT_FDCWD, (files.Tree() / name).c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    const fs::path target = files.Received();
    RunPrograms(ns, {}, [&](SessionProgram& a, SessionProgram& b, uint32_t idA) {
        const auto logs = [&] { return a.Log() + "\n----\n" + b.Log(); };
        const auto arrived = [&] {
            std::map<std::string, std::pair<std::size_t, std::string>> found;
            for (const auto& [name, size] : files.expected)
                if (fs::exists(target / "tree" / name))
                    found[name] = {fs::file_size(target / "tree" / name), Sha256Of(target / "tree" / name)};
            return found;
        };

        PeerRun first(b, idA, 616201, UploadSteps(files, target));
        ASSERT_EQ(first.Wait(), 0) << first.Text() << logs();
        ASSERT_EQ(first.Lines("upload ended").size(), 1u) << first.Text() << logs();
        EXPECT_EQ(arrived(), files.expected) << first.Text();
        for (const auto& [name, size] : files.expected)
            EXPECT_EQ(ModifiedSeconds(target / "tree" / name), ModifiedSeconds(files.Tree() / name)) << name;
        // The folder link is not sent, and nothing of what it points to arrives.
        EXPECT_FALSE(fs::exists(target / "tree" / "link-to-outside" / "secret"));
        EXPECT_EQ(first.StartingWith("error ").size(), 0u) << first.Text();

        // A's copies: one changed (the question decides), the large one cut short (its rest comes).
        const std::string changed = "deeper/small-7";
        ASSERT_TRUE(files.expected.count(changed));
        const fs::path changedAtA = target / "tree" / changed;
        {
            std::fstream file(changedAtA, std::ios::in | std::ios::out | std::ios::binary);
            const char first = char(file.get());
            file.seekp(0);
            file.put(char(~first));
        }
        const std::string changedSha = Sha256Of(changedAtA);
        fs::resize_file(target / "tree" / "large", kLargeSize * 4 / 10);

        PeerRun skipped(b, idA, 616202, UploadSteps(files, target, {"--exists-answer", "5"}));
        ASSERT_EQ(skipped.Wait(), 0) << skipped.Text() << logs();
        ASSERT_EQ(skipped.Lines("upload ended").size(), 1u) << skipped.Text();
        // Asked about: the changed file, and the empty one, whose CRC-32 of 0 proves nothing.
        EXPECT_EQ(skipped.StartingWith("asked "), (std::vector<std::string>{"asked empty", "asked small-7"}))
            << skipped.Text();
        EXPECT_EQ(Sha256Of(changedAtA), changedSha) << "skipped, so unchanged";
        EXPECT_EQ(Sha256Of(target / "tree" / "large"), files.expected.at("large").second) << "its rest came";

        PeerRun replaced(b, idA, 616203, UploadSteps(files, target, {"--exists-answer", "1"}));
        ASSERT_EQ(replaced.Wait(), 0) << replaced.Text() << logs();
        ASSERT_EQ(replaced.Lines("upload ended").size(), 1u) << replaced.Text();
        EXPECT_EQ(replaced.StartingWith("asked "), (std::vector<std::string>{"asked empty", "asked small-7"}))
            << replaced.Text();
        EXPECT_EQ(arrived(), files.expected) << replaced.Text();
    });
}

TEST(ClassicFileTransferEndToEndTest, AnUploadedTreeArrivesWholeWithItsTimesAndAnExistingFileGoesAsAnswered)
{
    rdtest::RunInOwnNetworkNamespace(UploadedTreeArrivesWholeAndExistingFilesGoAsAnswered);
}

// Every file and folder under the folder with its size and modification time, links as links.
std::map<std::string, std::pair<std::uintmax_t, int64_t>> TreeOf(const fs::path& folder)
{
    std::map<std::string, std::pair<std::uintmax_t, int64_t>> entries;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const bool plain = it->is_regular_file(ec) && !it->is_symlink(ec);
        entries[fs::relative(it->path(), folder).string()] = {plain ? it->file_size(ec) : 0,
                                                              ModifiedSeconds(it->path())};
    }
    return entries;
}

// B plays forged upload commands: paths that leave the folder of the upload request (through "..",
// an absolute path elsewhere, a link to outside that a local process planted in the folder) are
// refused with error 2 and the upload operation and change nothing, and the session goes on: a
// file of the folder then arrives, with the time of its writing for a time of three bytes.
void ForgedUploadsOutsideTheFolderAreRefused(rdtest::NetworkNamespace& ns)
{
    TransferFiles files;
    const fs::path target = files.Received();
    fs::create_directory_symlink(files.Outside(), target / "planted");
    ::lchown((target / "planted").c_str(), SessionProgram::User(), SessionProgram::User());
    const auto outsideBefore = TreeOf(files.folder.Path());
    const std::string folder = target.string() + "/";
    RunPrograms(ns, {}, [&](SessionProgram& a, SessionProgram& b, uint32_t idA) {
        const fs::path script = b.Home() / "forged-upload.txt";
        std::ofstream(script) << "send 203 25=str:" << folder << " 4=paths:inside,planted\n"
                              << "await 202\n"
                              << "send 204\n"
                              << "send 205 18=u32:1 11=str:" << folder << "../escaped 15=u64:3\n"
                              << "await 253\n"
                              << "send 205 18=u32:2 11=str:" << files.Outside().string() << "/absolute 15=u64:3\n"
                              << "await 253\n"
                              << "send 208 25=str:" << folder << "planted/made\n"
                              << "await 253\n"
                              << "send 205 18=u32:3 11=str:" << folder << "planted/through 15=u64:3\n"
                              << "await 253\n"
                              << "send 205 18=u32:4 11=str:" << folder << "inside 15=u64:3 32=hex:010203\n"
                              << "await 205\n"
                              << "send 206 18=u32:4 13=hex:616263\n"
                              << "await 206\n"
                              << "send 210\n";
        const int64_t started = int64_t(std::time(nullptr));
        PeerRun run(b, idA, 616301, {"--script", script.string()});
        ASSERT_EQ(run.Wait(), 0) << run.Text() << a.Log();
        EXPECT_EQ(run.Lines("script timeout").size(), 0u) << run.Text() << a.Log();
        EXPECT_EQ(run.Lines("script got type=253").size(), 4u) << run.Text();
        // Each refusal is the denial of the upload: error 2 with the upload's operation, 3.
        EXPECT_EQ(run.Lines("received type=253 code=2 op=3").size(), 4u) << run.Text();
        EXPECT_EQ(run.Lines("session-ended").size(), 0u) << run.Text();

        std::string inside;
        std::getline(std::ifstream(target / "inside"), inside);
        EXPECT_EQ(inside, "abc");
        EXPECT_GE(ModifiedSeconds(target / "inside"), started);
        // Nothing else changed: the folder's own time moves with its new file.
        auto outsideAfter = TreeOf(files.folder.Path());
        outsideAfter.erase("received/inside");
        outsideAfter["received"].second = outsideBefore.at("received").second;
        EXPECT_EQ(outsideAfter, outsideBefore);
    });
}

TEST(ClassicFileTransferEndToEndTest, ForgedUploadsThatLeaveTheFolderAreRefusedAndTheSessionGoesOn)
{
    rdtest::RunInOwnNetworkNamespace(ForgedUploadsOutsideTheFolderAreRefused);
}

// Whether a line of A's own holds the text of the key, formatted with the arguments.
bool AShows(SessionProgram& a, const wchar_t* key, std::initializer_list<std::string> arguments)
{
    std::string text = rdhelper::WStringToUtf8(GetLocalizedWString(key));
    int index = 1;
    for (const std::string& argument : arguments) {
        const std::string mark = "%" + std::to_string(index++) + "%";
        if (const std::size_t at = text.find(mark); at != std::string::npos)
            text.replace(at, mark.size(), argument);
    }
    // Without its argument a line is known by the text before it.
    if (const std::size_t open = text.find("%"); open != std::string::npos)
        text.resize(open);
    return CountLines(OwnLines(a.Program()), "- " + text) >= 1;
}

// B makes a folder in A's folder, renames it and deletes it, each step in A's log; deleting a
// folder that holds a link to a folder outside removes the link, never the linked folder's files;
// a forged rename onto "../x" and a new folder through ".." are refused with their operations and
// change nothing.
void FolderOperationsReachOnlyWhatTheyName(rdtest::NetworkNamespace& ns)
{
    TransferFiles files;
    const fs::path served = files.Served();
    fs::create_directories(served / "holder");
    fs::create_directory_symlink(files.Outside(), served / "holder" / "to-outside");
    rdtest::GiveToUser(served / "holder", SessionProgram::User());
    ::lchown((served / "holder" / "to-outside").c_str(), SessionProgram::User(), SessionProgram::User());
    const std::string folder = served.string() + "/";
    RunPrograms(ns, {}, [&](SessionProgram& a, SessionProgram& b, uint32_t idA) {
        PeerRun made(b, idA, 616401, {"--mkdir", folder + "made"});
        ASSERT_EQ(made.Wait(), 0) << made.Text() << a.Log();
        EXPECT_EQ(made.Lines("new-folder path=").size(), 1u) << made.Text();
        EXPECT_EQ(made.Lines(" error=0").size(), 1u) << made.Text();
        EXPECT_TRUE(fs::is_directory(served / "made"));
        EXPECT_TRUE(rdtest::Eventually([&] {
            return AShows(a, L"IDS_FT_SRV_MSG_FOLDER_CREATED", {(served / "made").string()});
        })) << a.Log();

        PeerRun renamed(b, idA, 616402, {"--rename", folder + ",made,renamed"});
        ASSERT_EQ(renamed.Wait(), 0) << renamed.Text() << a.Log();
        EXPECT_EQ(renamed.Lines("rename finished").size(), 1u) << renamed.Text();
        EXPECT_FALSE(fs::exists(served / "made"));
        EXPECT_TRUE(fs::is_directory(served / "renamed"));
        EXPECT_TRUE(rdtest::Eventually([&] { return AShows(a, L"IDS_FT_SRV_MSG_OBJECT_RENAMED", {}); })) << a.Log();

        PeerRun deleted(b, idA, 616403, {"--delete", folder + ",renamed,holder"});
        ASSERT_EQ(deleted.Wait(), 0) << deleted.Text() << a.Log();
        EXPECT_EQ(deleted.Lines("delete finished").size(), 1u) << deleted.Text();
        EXPECT_FALSE(fs::exists(served / "renamed"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(served / "holder")));
        EXPECT_TRUE(rdtest::Eventually([&] { return AShows(a, L"IDS_FT_SRV_MSG_FOLDER_DELETED", {}); })) << a.Log();
        // The linked folder and its file stay.
        EXPECT_TRUE(fs::is_regular_file(files.Outside() / "secret"));
        EXPECT_EQ(fs::file_size(files.Outside() / "secret"), 4096u);

        const auto before = TreeOf(files.folder.Path());
        const fs::path script = b.Home() / "forged-folders.txt";
        std::ofstream(script) << "send 212 2=str:" << folder << " 27=str:tree 28=str:../x\n"
                              << "await 253\n"
                              << "send 211 25=str:" << folder << "../escaped\n"
                              << "await 253\n";
        PeerRun forged(b, idA, 616404, {"--script", script.string()});
        ASSERT_EQ(forged.Wait(), 0) << forged.Text() << a.Log();
        EXPECT_EQ(forged.Lines("script timeout").size(), 0u) << forged.Text();
        EXPECT_EQ(forged.Lines("received type=253 code=2 op=5").size(), 1u) << forged.Text() << "the rename's denial";
        EXPECT_EQ(forged.Lines("received type=253 code=2 op=6").size(), 1u) << forged.Text() << "the new folder's";
        EXPECT_EQ(TreeOf(files.folder.Path()), before);
    });
}

TEST(ClassicFileTransferEndToEndTest, FolderOperationsReachOnlyWhatTheyNameAndADeletedLinkLeavesItsTarget)
{
    rdtest::RunInOwnNetworkNamespace(FolderOperationsReachOnlyWhatTheyName);
}

void DeniedFileTransferSendsNothing(rdtest::NetworkNamespace& ns)
{
    TransferFiles files;
    RunPrograms(ns, {"-AccessControl\\AC_Server_AccessControlType", "3", "-AccessControl\\AC_Server_Custom_FileTransferAccess", "2"},
                [&](SessionProgram& a, SessionProgram& b, uint32_t idA) {
                    PeerRun run(b, idA, 616101, DownloadSteps(files));
                    ASSERT_EQ(run.Wait(), 0) << run.Text() << a.Log();
                    // The session's refusal reaches B's window as the denial of the session.
                    EXPECT_EQ(run.StartingWith("error ").size(), 1u) << run.Text();
                    EXPECT_EQ(run.Lines(" detail=1").size(), 1u) << run.Text();
                    EXPECT_EQ(run.Lines("listing ").size(), 0u) << run.Text();
                    EXPECT_TRUE(fs::is_empty(files.Received())) << run.Text();
                    EXPECT_GE(CountLines(OwnLines(a.Program()), "CFileTransferThreadServer started."), 1u) << a.Log();
                });
}

TEST(ClassicFileTransferEndToEndTest, AWhoseAccessControlDeniesFileTransferRefusesTheSessionAndSendsNothing)
{
    rdtest::RunInOwnNetworkNamespace(DeniedFileTransferSendsNothing);
}

} // namespace
} // namespace classicfiletransferendtoendtest

#endif
