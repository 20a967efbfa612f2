// The controlled side's new folder, rename and delete against a scripted partner: the server
// runs on its own thread behind the in-process socket pair and may act only below the folder
// "inside" of a scratch folder, beside an "outside" folder that nothing may change.
#include "data/FileTransferServerThread.h"

#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/FileTransferCommands.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/CConnectParam.h"
#include "session/CFileManager.h"
#include "session/CPseudoSocket.h"
#include "session/RCAccessControl.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/PseudoSocketPair.h"
#include "support/ScratchFolder.h"

#include "FileTransferServerFixture.h"

#include <boost/format.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace filetransferfolderservertest {
namespace {

namespace fs = std::filesystem;
using namespace rddatatransceiver;
using rdhelper::BCommand;
using rdtest::PseudoSocketPair;

// An upper bound and not a delay: a wait ends as soon as its condition holds, and gives up after
// this time so that a missing line fails the test instead of hanging it.
constexpr auto kWait = std::chrono::seconds(20);

// The temporary stream is closed when the statement ends, so the content is on file before the
// function returns. An existing file is replaced.
void WriteFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Every entry below the folder, links not followed: path, kind and a file's content.
std::map<std::string, std::string> Tree(const fs::path& folder)
{
    // Tests take one map before the requests and one after, and compare them: an added, removed or
    // rewritten file makes them differ. A folder that cannot be opened sets the error code and
    // gives an empty map.
    std::map<std::string, std::string> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        // symlink_status describes the entry itself, so a link to a folder becomes "link" with its
        // target and not "folder". A plain file gets its content too, as in "file kept".
        const auto status = it->symlink_status();
        std::string kind = fs::is_symlink(status) ? "link " + fs::read_symlink(it->path()).string()
                           : fs::is_directory(status) ? "folder"
                                                      : "file";
        if (kind == "file") {
            std::ifstream in(it->path(), std::ios::binary);
            kind += " " + std::string(std::istreambuf_iterator<char>(in), {});
        }
        found[fs::relative(it->path(), folder).string()] = kind;
    }
    return found;
}

// Sorted because directory iteration has no fixed order, and two lists of the same folder must
// compare equal. It does not go into subfolders.
std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The host: its log window's lines, its answer to every question, and a gate that holds the
// server's (or the delete search's) next line until it is opened.
class Host {
public:
    // Both callbacks refer to this object, so it has to outlive the server that writes to the log.
    // They use members that are initialised after the log, so they may run only once construction
    // is complete.
    Host()
        : log(std::make_shared<FileTransferServerLog>(
              [this](const FileTransferServerLog::Question&) {
                  std::lock_guard lock(m_lock);
                  ++m_questions;
                  return m_button;
              },
              [this](const std::wstring& line) {
                  std::unique_lock lock(m_lock);
                  // The line is stored before the wait, so a held line is already counted. With
                  // the gate open the lock is not let go between raising and lowering m_waiting,
                  // so nobody sees a passing line as held. With it closed, wait() frees the lock
                  // and the other methods stay usable.
                  m_lines.push_back(line);
                  ++m_waiting;
                  m_changed.notify_all();
                  m_changed.wait(lock, [this] { return !m_held; });
                  --m_waiting;
              }))
    {
    }
    void Answer(int button)
    {
        std::lock_guard lock(m_lock);
        m_button = button;
    }
    // Closes the gate for lines still to come. The wait behind it has no time limit, so whoever
    // calls this must also see that Release follows.
    void Hold()
    {
        std::lock_guard lock(m_lock);
        m_held = true;
    }
    // Lets every held line go on, whichever thread wrote it. Calling it with the gate open changes
    // nothing, so TearDown does so each time.
    void Release()
    {
        std::lock_guard lock(m_lock);
        m_held = false;
        m_changed.notify_all();
    }
    // A line is held at the gate.
    bool WaitForHeldLine()
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, kWait, [this] { return m_waiting > 0; });
    }
    int LinesWith(const std::wstring& text) const
    {
        std::lock_guard lock(m_lock);
        int count = 0;
        // The comparison adds 0 or 1, so a line counts once even if the text occurs in it twice.
        for (const auto& line : m_lines)
            count += line.find(text) != std::wstring::npos;
        return count;
    }
    std::size_t LineCount() const
    {
        std::lock_guard lock(m_lock);
        return m_lines.size();
    }
    int Questions() const
    {
        std::lock_guard lock(m_lock);
        return m_questions;
    }

    // Handed to the server's options, so the server and the tests share one log.
    const std::shared_ptr<FileTransferServerLog> log;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::wstring> m_lines;
    // The answer given until a test sets another; the refusal test sets 2.
    int m_button = 1;
    int m_questions = 0;
    bool m_held = false;
    // A count and not a flag, because the server's thread and the delete search can both be held
    // at once.
    int m_waiting = 0;
};

using ftservertest::PartnerInbox;

// A delete status as one line: "6 /path 0 0" (status, path, error, folder flag), "5 0" (status,
// code), "4".
std::string Status(const BCommand& command)
{
    const uint32_t status = command.GetParamU32(FTParam::Reason).value;
    std::string line = std::to_string(status);
    if (command.HasParam(FTParam::FilePath))
        line += " " + rdhelper::WStringToUtf8(command.GetParamString(FTParam::FilePath).value);
    // Only the start has no code, which makes it "4" alone. The folder flag depends on the path
    // instead, so a removed folder reads "7 /path 0 1" and the end "5 0".
    if (status != DeleteStatus_Started)
        line += " " + std::to_string(command.GetParamU32(FTParam::SystemError).value);
    if (command.HasParam(FTParam::FilePath))
        line += " " + std::to_string(int(command.GetParamBool(FTParam::IsFolder).value));
    return line;
}

// A test prepares its files below "inside", calls Open, sends requests as the partner and reads
// the answers from the inbox. Preparing first matters where the files are compared before and
// after.
class FolderServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With an empty scratch path, "inside" and "outside" would be relative names and the
        // folders would be made in the working directory, so the set-up stops here.
        ASSERT_FALSE(scratch.Path().empty());
        fs::create_directories(inside);
        fs::create_directories(outside / "kept");
        WriteFile(outside / "kept" / "sentinel", "kept");
    }
    void TearDown() override
    {
        // The gate opens before the server is stopped: a thread held in a host line can go on only
        // after this. It also covers a test that failed between Hold and its own Release.
        host.Release();
        instance.Stop();
        EXPECT_TRUE(pair.WaitUntilIdle());
    }

    // The server with its roots narrowed to "inside", its session open.
    void Open(rdclientbase::RCAccessControl::AccessValue access = rdclientbase::RCAccessControl::Allowed)
    {
        // The access is set before the server starts, and the roots are narrowed in the callback
        // that Start runs on the new instance, ahead of the first command. Open then waits for the
        // session's two log lines, so that a test which closes the gate or counts lines next meets
        // only those of its own requests.
        ftservertest::SetFileTransferAccess(pair, access);
        instance.Start(pair, ftservertest::ServerOptions(pair, host.log, true),
                       [&](ftservertest::ServerInstance& made) { made.GetServer()->SetPartnerRoots({inside.string()}); });
        Send(BCommand(RDCmdFT_RequestSession));
        const auto reply = inbox.Next();
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->GetType(), RDCmdFT_Reply_Session);
        // The start and the allowed session, which the server logs after its reply.
        ASSERT_TRUE(rdtest::Eventually([&] { return host.LineCount() == 2; }));
    }

    void Send(const BCommand& command) { ftservertest::SendAsPartner(pair, command); }
    // The request helpers only send and check nothing, so a malformed path or name reaches the
    // server as written. The test reads the answer itself.
    void NewFolder(const std::string& path)
    {
        BCommand request(RDCmdFT_RequestNewFolder);
        request.SetParamString(FTParam::TargetPath, rdhelper::Utf8ToWString(path));
        Send(request);
    }
    void Rename(const std::string& folder, const std::string& oldName, const std::string& newName)
    {
        BCommand request(RDCmdFT_RequestRename);
        request.SetParamString(FTParam::Folder, rdhelper::Utf8ToWString(folder));
        request.SetParamString(FTParam::OldName, rdhelper::Utf8ToWString(oldName));
        request.SetParamString(FTParam::NewName, rdhelper::Utf8ToWString(newName));
        Send(request);
    }
    // Each name is followed by the separator, the last one too, and the terminator closes the
    // list. With no names the list is the terminator alone.
    void Delete(const std::string& folder, const std::vector<std::string>& names)
    {
        BCommand request(RDCmdFT_RequestDelete);
        request.SetParamString(FTParam::Folder, rdhelper::Utf8ToWString(folder));
        std::wstring list;
        for (const auto& name : names)
            list += rdhelper::Utf8ToWString(name) + std::wstring(kPathListSeparator);
        request.SetParamString(FTParam::PathList, list + std::wstring(kPathListTerminator));
        Send(request);
    }
    // The delete's statuses up to its end (5).
    std::vector<std::string> DeleteStatuses()
    {
        std::vector<std::string> statuses;
        // Reads one delete's worth of statuses, so a second call continues with the next delete.
        // If no further command comes the loop ends too, and the list then lacks its closing "5
        // 0".
        while (auto command = inbox.Next()) {
            EXPECT_EQ(command->GetType(), RDCmdFT_ReplyDeleteStatus);
            statuses.push_back(Status(*command));
            if (command->GetParamU32(FTParam::Reason).value == DeleteStatus_Finished)
                break;
        }
        return statuses;
    }
    // The listing request's reply; the session still answers.
    std::shared_ptr<BCommand> List(const fs::path& folder)
    {
        BCommand request(RDCmdFT_RequestGetDir);
        request.SetParamString(FTParam::Folder, folder.wstring());
        Send(request);
        return inbox.Next();
    }
    // The part of a host text before its first placeholder, which is the same for every value put
    // in. A text without a placeholder is used whole.
    static std::wstring Lead(const wchar_t* key)
    {
        const std::wstring text = GetLocalizedWString(key);
        return text.substr(0, text.find(L'%'));
    }

    // The order of the members matters: the inbox is built on the pair and the two paths on the
    // scratch folder. The instance comes last and is destroyed first, while the pair and the host
    // it works with still exist.
    PseudoSocketPair pair;
    PartnerInbox inbox{pair};
    Host host;
    rdtest::ScratchFolder scratch;
    const fs::path inside = scratch.Path() / "inside";
    const fs::path outside = scratch.Path() / "outside";
    ftservertest::ServedInstance instance;
};

TEST_F(FolderServer, MakesAFolderWithItsMissingLevelsButNotOneThatExists)
{
    Open();
    // Neither "a" nor "b" exists yet, so one request has to make two levels, and it is still
    // logged as one created folder.
    const std::string path = (inside / "a" / "b").string();
    NewFolder(path);
    auto reply = inbox.Next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->GetType(), RDCmdFT_RequestNewFolder);
    EXPECT_EQ(reply->GetParamString(FTParam::TargetPath).value, rdhelper::Utf8ToWString(path));
    EXPECT_TRUE(fs::is_directory(path));
    // Read without waiting, so the server must log the folder before it sends its reply.
    EXPECT_EQ(host.LinesWith(Lead(L"IDS_FT_SRV_MSG_FOLDER_CREATED")), 1);

    // An existing folder is an error and not a silent success. The path comes back with the error,
    // so the partner can tell which request failed.
    NewFolder(path);
    reply = inbox.Next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->GetType(), RDCmdFT_ReplyError);
    EXPECT_EQ(reply->GetParamU32(FTParam::ErrorCode).value, uint32_t(RDFTError_CreateFolder));
    EXPECT_EQ(reply->GetParamU32(FTParam::SystemError).value, uint32_t(EEXIST));
    EXPECT_EQ(reply->GetParamString(FTParam::TargetPath).value, rdhelper::Utf8ToWString(path));

    NewFolder("");
    reply = inbox.Next();
    ASSERT_TRUE(reply);
    // An empty path has its own error code, apart from the denial that a malformed path gets.
    EXPECT_EQ(reply->GetParamU32(FTParam::ErrorCode).value, uint32_t(RDFTError_EmptyFolderPath));
    EXPECT_EQ(reply->GetParamU32(FTParam::SystemError).value, 5u);
}

TEST_F(FolderServer, RenamesAFileAndAFolderAndReportsWhichItWas)
{
    fs::create_directories(inside / "dir");
    WriteFile(inside / "file", "x");
    Open();
    const struct {
        const char* oldName;
        const char* newName;
        bool folder;
    } cases[] = {{"file", "renamed", false}, {"dir", "renamed-dir", true}};
    for (const auto& c : cases) {
        Rename(inside.string(), c.oldName, c.newName);
        const auto reply = inbox.Next();
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->GetType(), RDCmdFT_RequestRename) << c.oldName;
        EXPECT_EQ(reply->GetParamString(FTParam::Folder).value, inside.wstring());
        // The request had a folder and bare names; the reply gives both names as full paths, ready
        // for the partner's log line.
        EXPECT_EQ(reply->GetParamString(FTParam::OldName).value, (inside / c.oldName).wstring());
        EXPECT_EQ(reply->GetParamString(FTParam::NewName).value, (inside / c.newName).wstring());
        EXPECT_EQ(reply->GetParamBool(FTParam::IsFolder).value, c.folder);
        EXPECT_TRUE(fs::exists(inside / c.newName));
        EXPECT_FALSE(fs::exists(inside / c.oldName));
    }
    EXPECT_EQ(host.LinesWith(Lead(L"IDS_FT_SRV_MSG_OBJECT_RENAMED")), 2);

    // An empty old name, and a name that is not there.
    Rename(inside.string(), "", "x");
    auto reply = inbox.Next();
    ASSERT_TRUE(reply);
    // Joined to the folder, an empty name would mean the folder itself. It is turned down as an
    // error of its own before any rename, while the missing file below gets as far as the system's
    // ENOENT.
    EXPECT_EQ(reply->GetParamU32(FTParam::ErrorCode).value, uint32_t(RDFTError_ServerError));
    EXPECT_EQ(reply->GetParamU32(FTParam::SystemError).value, 5u);
    Rename(inside.string(), "missing", "x");
    reply = inbox.Next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->GetParamU32(FTParam::ErrorCode).value, uint32_t(RDFTError_FileAccess));
    EXPECT_EQ(reply->GetParamU32(FTParam::SystemError).value, uint32_t(ENOENT));
}

// A folder's content goes before the folder: started, each file, the folder, finished.
TEST_F(FolderServer, DeletesAFolderWithTwoFilesInTheOrderOfItsStatuses)
{
    fs::create_directories(inside / "docs");
    WriteFile(inside / "docs" / "a", "a");
    WriteFile(inside / "docs" / "b", "b");
    Open();
    // The trailing slash must not reach the statuses: the folder is reported as ".../docs", and
    // its files with a single slash.
    Delete(inside.string(), {"docs/"});
    auto statuses = DeleteStatuses();
    ASSERT_EQ(statuses.size(), 5u);
    EXPECT_EQ(statuses[0], "4");
    std::vector<std::string> files{statuses[1], statuses[2]};
    // The files come in directory order, which is not fixed. Only their place is certain, after
    // the start and before the folder, so the two are sorted before the comparison.
    std::sort(files.begin(), files.end());
    const std::string docs = (inside / "docs").string();
    EXPECT_EQ(files, (std::vector<std::string>{"6 " + docs + "/a 0 0", "6 " + docs + "/b 0 0"}));
    EXPECT_EQ(statuses[3], "7 " + docs + " 0 1");
    EXPECT_EQ(statuses[4], "5 0");
    EXPECT_FALSE(fs::exists(inside / "docs"));
    EXPECT_EQ(host.LinesWith(Lead(L"IDS_FT_SRV_MSG_FILE_DELETED")), 2);
    EXPECT_EQ(host.LinesWith(Lead(L"IDS_FT_SRV_MSG_FOLDER_DELETED")), 1);
    // Checked at once after the end status was read, so the server has to leave the delete state
    // before it sends that status.
    EXPECT_FALSE(instance->GetServer()->IsInState(CFileTransferThread::kStateDelete));
}

// A link is removed as a link: the folder it points to and that folder's files stay.
TEST_F(FolderServer, DeletingAFolderWithALinkRemovesTheLinkAndNotWhatItPointsTo)
{
    fs::create_directories(inside / "selected");
    fs::create_directories(inside / "elsewhere");
    WriteFile(inside / "elsewhere" / "precious", "kept");
    // Two positions are covered: this link lies inside a selected folder and is met by the search,
    // while the next one is itself selected and leads out of the root.
    fs::create_directory_symlink(inside / "elsewhere", inside / "selected" / "link");
    fs::create_directory_symlink(outside / "kept", inside / "top-link");
    Open();
    Delete(inside.string(), {"selected", "top-link"});
    const auto statuses = DeleteStatuses();
    EXPECT_EQ(statuses.back(), "5 0");
    // The status is that of the link itself. A plain exists() follows links and would report a
    // link whose target was deleted as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(inside / "selected")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(inside / "top-link")));
    EXPECT_EQ(Tree(inside / "elsewhere"), (std::map<std::string, std::string>{{"precious", "file kept"}}));
    EXPECT_EQ(Tree(outside), (std::map<std::string, std::string>{{"kept", "folder"}, {"kept/sentinel", "file kept"}}));
}

// A file that cannot be removed is reported with its error, then its folder with one; the delete
// goes on to its end.
TEST_F(FolderServer, AFailedRemovalIsReportedAndTheDeleteGoesOn)
{
    // Root is not bound by the permission bits, so the removal that has to fail below would
    // succeed.
    if (::geteuid() == 0)
        GTEST_SKIP() << "the owner of every file may remove it";
    fs::create_directories(inside / "locked");
    WriteFile(inside / "locked" / "f", "f");
    // Read and execute let the search list the folder and look at "f". Removing an entry needs
    // write permission on its folder, so that step fails.
    fs::permissions(inside / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    Open();
    Delete(inside.string(), {"locked"});
    const auto statuses = DeleteStatuses();
    // Put back before the checks, so that the scratch folder can be cleared whatever they find.
    fs::permissions(inside / "locked", fs::perms::owner_all);
    const std::string locked = (inside / "locked").string();
    // The file fails with EACCES because its folder is not writable. The folder then fails with
    // ENOTEMPTY because the file is still in it, and the end still comes with code 0.
    EXPECT_EQ(statuses, (std::vector<std::string>{"4", "6 " + locked + "/f " + std::to_string(EACCES) + " 0",
                                                  "7 " + locked + " " + std::to_string(ENOTEMPTY) + " 1", "5 0"}));
    EXPECT_EQ(host.LinesWith(Lead(L"IDS_FT_ERROR_REMOVE_FOLDER")), 2);
}

// Paths that leave the roots, climb with "..", name a root or hold NUL are refused with error 2
// and the operation before anything changes; the session goes on.
TEST_F(FolderServer, PathsOutsideTheRootsOrOfTheWrongFormAreRefused)
{
    fs::create_directories(inside / "dir");
    WriteFile(inside / "file", "x");
    // By its text a path through this link lies below the root, but it resolves to "outside". It
    // shows that comparing the leading part of the path would not be enough.
    fs::create_directory_symlink(outside, inside / "way-out");
    // Beside the scratch folder, the requests below name only entries that begin with its name.
    const fs::path beside = scratch.Path().parent_path();
    // The parent folder may hold entries of other programs that come and go. Every name that a
    // request could leave there starts with this tag, so only such names are compared: for a
    // scratch folder "s1" the tag is "s1-" and one name is "s1-escape".
    const std::string tag = scratch.Path().filename().string() + "-";
    const auto besideNames = [&] {
        std::vector<std::string> names;
        for (const auto& name : Names(beside))
            if (name.rfind(tag, 0) == 0)
                names.push_back(name);
        return names;
    };
    const auto besideBefore = besideNames();
    const auto before = Tree(scratch.Path());
    Open();
    const std::string in = inside.string();
    const std::string out = outside.string();
    const std::string next = (beside / (tag + "escape")).string();
    // The NUL is added as a counted string, because a literal would end at it and the rest would
    // be lost.
    const std::string nul = in + std::string(1, '\0') + "x";
    struct Case {
        const char* what;
        std::function<void()> request;
        uint32_t operation;
        int error;
    };
    // EINVAL stands for a path of the wrong form and EACCES for a well-formed one in the wrong
    // place. The form is judged first: the path climbing out with "../.." also ends outside the
    // roots, yet gets EINVAL. A root may hold changes but may not itself be renamed or deleted,
    // hence EACCES for "inside" named from its parent.
    const std::vector<Case> cases = {
        {"new folder with ..", [&] { NewFolder(in + "/../escape"); }, FTServerAction_NewFolder, EINVAL},
        {"new folder relative", [&] { NewFolder("relative"); }, FTServerAction_NewFolder, EINVAL},
        {"new folder outside", [&] { NewFolder(out + "/new"); }, FTServerAction_NewFolder, EACCES},
        {"new folder beside the scratch folder", [&] { NewFolder(next + "/deeper"); }, FTServerAction_NewFolder,
         EACCES},
        {"new folder climbing out", [&] { NewFolder(in + "/../../" + tag + "up"); }, FTServerAction_NewFolder,
         EINVAL},
        {"new folder through a link", [&] { NewFolder(in + "/way-out/new"); }, FTServerAction_NewFolder, EACCES},
        {"new folder with NUL", [&] { NewFolder(nul); }, FTServerAction_NewFolder, EINVAL},
        {"rename onto ../x", [&] { Rename(in, "file", "../x"); }, FTServerAction_Rename, EINVAL},
        {"rename onto an absolute", [&] { Rename(in, "file", next); }, FTServerAction_Rename, EINVAL},
        {"rename onto ../../x", [&] { Rename(in, "file", "../../" + tag + "x"); }, FTServerAction_Rename, EINVAL},
        {"rename from ..", [&] { Rename(in, "../outside", "x"); }, FTServerAction_Rename, EINVAL},
        {"rename outside", [&] { Rename(out, "kept", "x"); }, FTServerAction_Rename, EACCES},
        {"rename a root", [&] { Rename(scratch.Path().string(), "inside", "x"); }, FTServerAction_Rename, EACCES},
        {"delete of /", [&] { Delete("/", {"/"}); }, FTServerAction_Delete, EACCES},
        {"delete of . in a root", [&] { Delete(in, {"."}); }, FTServerAction_Delete, EINVAL},
        {"delete with ..", [&] { Delete(in, {"../outside"}); }, FTServerAction_Delete, EINVAL},
        {"delete outside", [&] { Delete(out, {"kept"}); }, FTServerAction_Delete, EACCES},
        {"delete through a link", [&] { Delete(in + "/way-out", {"kept"}); }, FTServerAction_Delete, EACCES},
        {"delete of a root", [&] { Delete(scratch.Path().string(), {"inside"}); }, FTServerAction_Delete, EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One request at a time, with its answer read before the next, so each reply belongs to
        // the case named in the trace.
        c.request();
        const auto reply = inbox.Next();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->GetType(), RDCmdFT_ReplyError);
        EXPECT_EQ(reply->GetParamU32(FTParam::ErrorCode).value, uint32_t(RDFTError_Denied));
        EXPECT_EQ(reply->GetParamU32(FTParam::Reason).value, c.operation);
        EXPECT_EQ(reply->GetParamU32(FTParam::SystemError).value, uint32_t(c.error));
    }
    EXPECT_EQ(host.Questions(), 0);
    EXPECT_EQ(Tree(scratch.Path()), before);
    // The first comparison covers the scratch folder, with "outside" in it; this one covers what a
    // climbing path could have made next to it.
    EXPECT_EQ(besideNames(), besideBefore);
    const auto listing = List(inside);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->GetType(), RDCmdFT_Reply_GetDir);
}

// The host refuses each operation: error 2 with the operation, and nothing changes.
TEST_F(FolderServer, TheHostsRefusalStopsEachOperation)
{
    fs::create_directories(inside / "dir");
    Open(rdclientbase::RCAccessControl::AfterConfirmation);
    host.Answer(2);
    const auto before = Tree(scratch.Path());
    // The three requests are sent together, and the loop below relies on their answers coming back
    // in the same order.
    NewFolder((inside / "new").string());
    Rename(inside.string(), "dir", "other");
    Delete(inside.string(), {"dir"});
    for (const uint32_t operation : {FTServerAction_NewFolder, FTServerAction_Rename, FTServerAction_Delete}) {
        const auto reply = inbox.Next();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->GetType(), RDCmdFT_ReplyError);
        EXPECT_EQ(reply->GetParamU32(FTParam::ErrorCode).value, uint32_t(RDFTError_Denied));
        EXPECT_EQ(reply->GetParamU32(FTParam::Reason).value, operation);
    }
    // One question for each request: a refusal is not remembered for the next, and opening the
    // session asked nothing.
    EXPECT_EQ(host.Questions(), 3);
    EXPECT_EQ(Tree(scratch.Path()), before);
}

// While a delete runs, another delete gets no answer. A listing in between lets a new delete
// start, but only once the old search has ended: the old one's end comes before the new start.
TEST_F(FolderServer, ADeleteWaitsForTheOldSearchAndIsDroppedWhileOneRuns)
{
    for (const char* folder : {"one", "two"}) {
        fs::create_directories(inside / folder);
        WriteFile(inside / folder / "f", folder);
    }
    Open();
    // Closed only after Open, whose own lines would otherwise be caught. The start status still
    // arrives, so it does not wait for a host line.
    host.Hold();
    Delete(inside.string(), {"one"});
    auto status = inbox.Next();
    ASSERT_TRUE(status);
    EXPECT_EQ(Status(*status), "4");
    ASSERT_TRUE(host.WaitForHeldLine()) << "the search waits in the host's line for its first file";
    Delete(inside.string(), {"two"});
    // An empty inbox proves nothing until the second request has been taken from the queue and the
    // pair is idle. It also shows that a file's status is sent only after its host line, since the
    // held file has none yet.
    ASSERT_TRUE(rdtest::Eventually([&] { return instance->GetServer()->GetQueuedCount() == 0; }));
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_TRUE(inbox.Unread().empty()) << "the second delete is dropped";

    ASSERT_TRUE(List(inside)) << "a listing resets the states while the search still runs";
    // Sent while the old search is still held, and released only afterwards, so the two deletes
    // really overlap.
    Delete(inside.string(), {"two"});
    host.Release();
    // The old search reports its file (and its folder, when the stop comes after it) and ends.
    const std::string one = (inside / "one").string();
    const std::string two = (inside / "two").string();
    // The start status was read above, so this part begins with the file. It has three entries if
    // the search still got to the folder, as 6, 7 and 5, and two if the stop came before that.
    auto old = DeleteStatuses();
    ASSERT_FALSE(old.empty());
    EXPECT_EQ(old.front(), "6 " + one + "/f 0 0");
    EXPECT_EQ(old.back(), "5 0");
    EXPECT_LE(old.size(), 3u);
    EXPECT_EQ(DeleteStatuses(),
              (std::vector<std::string>{"4", "6 " + two + "/f 0 0", "7 " + two + " 0 1", "5 0"}))
        << "the new search starts once the old one has ended";
    EXPECT_FALSE(fs::exists(inside / "two"));
    EXPECT_FALSE(instance->GetServer()->IsInState(CFileTransferThread::kStateDelete));

    // The first delete may have left "one" as an empty folder or removed it, so only the end and
    // the result are checked.
    Delete(inside.string(), {"one"});
    EXPECT_EQ(DeleteStatuses().back(), "5 0") << "a delete after the end starts at once";
    EXPECT_FALSE(fs::exists(inside / "one"));
}

// Each record comes from its entry's status through a link: kind, size and time; a dangling link
// is a file of nothing, and a decomposed name arrives precomposed.
TEST_F(FolderServer, AListingRecordsEachEntryAsItsStatusGivesIt)
{
    const fs::path folder = inside / "mixed";
    fs::create_directories(folder / "dir");
    WriteFile(folder / "sized", "12345");
    // A fixed time, converted to the file system's clock, which may count from another start than
    // the system clock.
    const auto written = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1600000000)));
    fs::last_write_time(folder / "sized", written);
    // The letter e followed by the combining acute accent, three bytes in UTF-8. The listing must
    // give it as the single character U+00E9.
    WriteFile(folder / "e\xcc\x81", "");
    fs::create_directory_symlink(folder / "dir", folder / "to-dir");
    fs::create_symlink(folder / "nowhere", folder / "gone");
    Open();
    const auto reply = List(folder);
    ASSERT_TRUE(reply);
    const auto listing = GetDirectoryListing(*reply);
    ASSERT_TRUE(listing.valid);
    // Attributes, size and whether there is a time at all. The other entries get their times from
    // the test run, so only "sized" is compared with an exact one.
    std::map<std::wstring, std::tuple<uint32_t, uint64_t, bool>> found;
    int64_t sizedTime = 0;
    for (const auto& record : listing.records) {
        const std::wstring name = rdclientbase::CFileManager::GetFindDataName(record);
        found[name] = {record.dwFileAttributes, rdclientbase::CFileManager::GetFindDataSize(record),
                       FileTimeValue(record.ftLastWriteTime) != 0};
        if (name == L"sized")
            sizedTime = FileTimeValue(record.ftLastWriteTime);
    }
    const std::map<std::wstring, std::tuple<uint32_t, uint64_t, bool>> expected = {
        {L"dir", {kAttributeFolder, 0, true}},  {L"sized", {kAttributeFile, 5, true}},
        {L"\u00e9", {kAttributeFile, 0, true}}, {L"to-dir", {kAttributeFolder, 0, true}},
        {L"gone", {kAttributeFile, 0, false}}};
    // Comparing whole maps also rules out further names, such as "." and "..".
    EXPECT_EQ(found, expected);
    EXPECT_EQ(sizedTime, FileTimeFromUnixTime(1600000000));
}

// One listing holds at most 65 536 entries; a bigger folder's listing is cut and says so once.
TEST_F(FolderServer, AListingOfAHugeFolderIsCutAtTheBound)
{
    const fs::path huge = inside / "huge";
    fs::create_directories(huge);
    // One entry over the bound, 65537 in all, is the smallest folder whose listing has to be cut.
    const std::size_t count = CFileTransferThreadServer::kMaxListingEntries + 1;
    for (std::size_t i = 0; i < count; ++i)
        std::ofstream(huge / std::to_string(i));
    // Capturing starts before the server does, so the message about the cut cannot be missed.
    const rdtest::LogCapture log;
    Open();
    const auto reply = List(huge);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->GetType(), RDCmdFT_Reply_GetDir);
    EXPECT_EQ(reply->GetParamU32(FTParam::Count).value, CFileTransferThreadServer::kMaxListingEntries);
    // The count and the bytes must agree: as many fixed-size records as the reply announces, with
    // none left over from the entry that was cut.
    EXPECT_EQ(reply->GetParam(FTParam::Records).length, CFileTransferThreadServer::kMaxListingEntries * kFindDataSize);
    EXPECT_TRUE(rdtest::Eventually(
        [&] { return rdtest::CountContaining(log.Lines(), "entries; the listing shows the first 65536") == 1; }));
}

} // namespace
} // namespace filetransferfolderservertest
