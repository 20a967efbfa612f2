// The controlling side's new folder, rename and delete: against a scripted server for the
// requests and the handling of each answer, and against the server thread itself, whose host log
// shows every step.
#include "core/TextConversion.h"
#include "data/FileTransferClientThread.h"
#include "data/FileTransferClientThreadTexts.h"
#include "data/FileTransferCommands.h"
#include "data/FileTransferServerThread.h"
#include "data/FileTransferServerThreadLog.h"
#include "session/RCAccessControl.h"

#include "FileTransferClientFixture.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace ftclienttest {
namespace {

using namespace rddatatransceiver;
using rdhelper::BCommand;
using rdtest::PseudoSocketPair;

// Joins the scripted session to googletest, so each TEST_F starts with its own client, server
// script and recording window. The last test in the file needs a real server and builds a plain
// ClientSession instead.
class FolderClient : public ClientSession, public ::testing::Test {
protected:
    // The path and the folder flag travel together: without a path both are left out, as the
    // start, search error and end statuses below are sent. The system error is set even when it is
    // 0, which stands for a removed item.
    BCommand DeleteStatus(uint32_t status, const std::wstring& path = L"", uint32_t error = 0, bool folder = false)
    {
        auto command = ScriptedServer::Make(RDCmdFT_ReplyDeleteStatus);
        command.SetParamU32(FTParam::Reason, status);
        command.SetParamU32(FTParam::SystemError, error);
        if (!path.empty()) {
            command.SetParamString(FTParam::FilePath, path);
            command.SetParamBool(FTParam::IsFolder, folder);
        }
        return command;
    }
    // The window's calls after the session's opening, without the busy notes.
    std::vector<std::wstring> Reports(std::size_t from) const
    {
        // The caller takes the starting index from Calls().size() before it sends the statuses, so
        // the result holds just what they caused. rfind(prefix, 0) looks at position 0 alone and
        // so tests for a leading "SetRemoteBusy".
        std::vector<std::wstring> reports;
        const auto calls = window->Calls();
        for (std::size_t i = from; i < calls.size(); ++i)
            if (calls[i].rfind(L"SetRemoteBusy", 0) != 0)
                reports.push_back(calls[i]);
        return reports;
    }
};

TEST_F(FolderClient, EachRequestSendsItsCommandAndBlocksTheOthersUntilItsAnswer)
{
    Open();
    // The three requests share one pending slot, and a blocked one is told by its false return.
    // Each round waits for the window's call before the next request is asserted to succeed, so
    // the client has to be idle again by the time it reports a result.
    ASSERT_TRUE(client->CreateFolder(L"", "/srv/new"));
    auto request = server.Expect(RDCmdFT_RequestNewFolder);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->GetParamString(FTParam::TargetPath).value, L"/srv/new");
    EXPECT_FALSE(client->Rename(L"", "/srv/", L"a", L"b")) << "a new folder is pending";
    EXPECT_FALSE(client->Delete(L"", "/srv/", {"a"}));
    EXPECT_FALSE(client->CreateFolder(L"", "/srv/other"));
    // Success comes back as the request's own command type with the path repeated. No system error
    // is set here, and the window reports it as 0.
    auto done = ScriptedServer::Make(RDCmdFT_RequestNewFolder);
    done.SetParamString(FTParam::TargetPath, L"/srv/new");
    server.Send(done);
    ASSERT_TRUE(window->EventuallyHas(L"NewFolderResult /srv/new 0"));

    // The request carries the folder and two bare names, while the answer below carries full
    // paths. The accented letter checks that a name outside ASCII arrives unchanged.
    ASSERT_TRUE(client->Rename(L"", "/srv/", L"a\u00e9", L"b"));
    request = server.Expect(RDCmdFT_RequestRename);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->GetParamString(FTParam::Folder).value, L"/srv/");
    EXPECT_EQ(request->GetParamString(FTParam::OldName).value, L"a\u00e9");
    EXPECT_EQ(request->GetParamString(FTParam::NewName).value, L"b");
    EXPECT_FALSE(client->Delete(L"", "/srv/", {"a"})) << "a rename is pending";
    EXPECT_FALSE(client->GetDirectory(L"", "/srv/"));
    auto renamed = ScriptedServer::Make(RDCmdFT_RequestRename);
    renamed.SetParamString(FTParam::OldName, L"/srv/a\u00e9");
    renamed.SetParamString(FTParam::NewName, L"/srv/b");
    // The flag in the answer picks the text of the log line: the client does not say in its
    // request whether the old name is a file or a folder.
    renamed.SetParamBool(FTParam::IsFolder, true);
    server.Send(renamed);
    ASSERT_TRUE(window->EventuallyHas(L"RenameFinished"));
    EXPECT_TRUE(window->EventuallyHas(
        L"AddLog 0 0 " + fttext::Format(L"IDS_FT_LOG_RENAME_REMOTE_FOLDER", {L"/srv/a\u00e9", L"/srv/b"})));

    // The names go out relative to the folder, as a list. No status answers this delete, so it is
    // still running when the test ends and the new folder below must be refused.
    ASSERT_TRUE(client->Delete(L"", "/srv/", {"a", "b"}));
    request = server.Expect(RDCmdFT_RequestDelete);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->GetParamString(FTParam::Folder).value, L"/srv/");
    EXPECT_EQ(GetParamPathList(*request, FTParam::PathList), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(client->CreateFolder(L"", "/srv/x")) << "a delete is running";
}

// The partner's statuses reach the window one by one: a failed item writes no log line but is
// still reported with its error, a search error changes nothing, and only the end lets a new
// request start.
TEST_F(FolderClient, TheDeleteStatusesReachTheWindowInOrder)
{
    Open();
    ASSERT_TRUE(client->Delete(L"", "/srv/", {"docs"}));
    ASSERT_TRUE(server.Expect(RDCmdFT_RequestDelete));
    // Taken before the first status is sent; taken later, it could already count DeleteStarted and
    // cut it from the comparison.
    const std::size_t from = window->Calls().size();
    server.Send(DeleteStatus(DeleteStatus_Started));
    server.Send(DeleteStatus(DeleteStatus_File, L"/srv/docs/a"));
    server.Send(DeleteStatus(DeleteStatus_File, L"/srv/docs/b", EACCES));
    // A listing can still be on its way when a delete begins. Shown in the middle of it, it would
    // bring back items that are being removed, so nothing about "stale" may appear in the reports.
    server.Send(Listing(L"/srv/", {L"stale"}));
    server.Send(DeleteStatus(DeleteStatus_SearchError, L"", 2));
    server.Send(DeleteStatus(DeleteStatus_Folder, L"/srv/docs", ENOTEMPTY, true));
    server.Send(DeleteStatus(DeleteStatus_Finished));
    // The end status is sent last, so once its call is seen the earlier ones have been handled too
    // and the whole list can be compared exactly, with no further waiting.
    ASSERT_TRUE(window->EventuallyHas(L"DeleteFinished"));
    EXPECT_EQ(Reports(from),
              (std::vector<std::wstring>{
                  L"DeleteStarted",
                  L"AddLog 0 0 " + fttext::Format(L"IDS_FT_LOG_DELETE_REMOTE_FILE", {L"/srv/docs/a"}),
                  L"ItemDeleted /srv/docs/a 0", L"ItemDeleted /srv/docs/b " + std::to_wstring(EACCES),
                  L"ItemDeleted /srv/docs " + std::to_wstring(ENOTEMPTY), L"DeleteFinished"}))
        << "the listing that came during the delete is dropped";
    EXPECT_TRUE(client->CreateFolder(L"", "/srv/next"));
}

// Stopping during a delete drops its mark and aborts it without a scope, then stops.
TEST_F(FolderClient, StopDuringADeleteAbortsItAndStops)
{
    Open();
    ASSERT_TRUE(client->Delete(L"", "/srv/", {"docs"}));
    ASSERT_TRUE(server.Expect(RDCmdFT_RequestDelete));
    // Stop sends two commands here, the abort first and the stop after it. It ends the transfer
    // and not the session, which is why a new folder is accepted straight afterwards, with no
    // answer from the server in between.
    EXPECT_TRUE(client->Stop());
    const auto abort = server.Expect(RDCmdFT_Abort);
    ASSERT_TRUE(abort);
    EXPECT_FALSE(abort->HasParam(FTParam::AbortAll));
    EXPECT_TRUE(server.Expect(RDCmdFT_Stop));
    EXPECT_TRUE(client->CreateFolder(L"", "/srv/next")) << "the session is idle again";
}

// An error answers a new folder with its system error; one that names none still reads as a
// failure. Outside a new folder the error is shown as a denial of its operation.
TEST_F(FolderClient, ErrorsAnswerTheRequestThatWaitsForThem)
{
    Open();
    // Both rounds use the same path, so the reported numbers must differ: on Linux the first waits
    // for "NewFolderResult /srv/new 17" and the second for 13. With equal numbers the second wait
    // would be met by the first round's call.
    const struct {
        std::optional<uint32_t> systemError;
        uint32_t reported;
    } cases[] = {{EEXIST, EEXIST}, {std::nullopt, EACCES}};
    for (const auto& c : cases) {
        ASSERT_TRUE(client->CreateFolder(L"", "/srv/new"));
        ASSERT_TRUE(server.Expect(RDCmdFT_RequestNewFolder));
        auto error = ScriptedServer::Make(RDCmdFT_ReplyError);
        error.SetParamU32(FTParam::ErrorCode, RDFTError_Denied);
        error.SetParamU32(FTParam::Reason, FTServerAction_NewFolder);
        error.SetParamString(FTParam::TargetPath, L"/srv/new");
        // The parameter is left out altogether, not sent as 0. Since 0 is how the window is told
        // of success, a missing error must not be passed on as 0.
        if (c.systemError)
            error.SetParamU32(FTParam::SystemError, *c.systemError);
        server.Send(error);
        ASSERT_TRUE(window->EventuallyHas(L"NewFolderResult /srv/new " + std::to_wstring(c.reported)));
    }
    // This has to stand before the denials below, which do write "AddLog 2" lines.
    EXPECT_TRUE(window->CallsOf(L"AddLog 2").empty()) << "a new folder's error is its result, not a message";

    // The requests are stored as functions because only one may be pending: each is sent when its
    // turn comes in the loop, not while the table is built.
    const struct {
        uint32_t operation;
        std::function<bool()> request;
        uint8_t type;
        const wchar_t* text;
    } denials[] = {
        {FTServerAction_Rename, [&] { return client->Rename(L"", "/srv/", L"a", L"../x"); }, RDCmdFT_RequestRename,
         L"IDS_FT_RENAME_DENIED"},
        {FTServerAction_Delete, [&] { return client->Delete(L"", "/", {"/"}); }, RDCmdFT_RequestDelete,
         L"IDS_FT_DELETE_DENIED"},
    };
    for (const auto& d : denials) {
        // This succeeds in the second round only if the error of the first has returned the client
        // to idle.
        ASSERT_TRUE(d.request());
        ASSERT_TRUE(server.Expect(d.type));
        auto error = ScriptedServer::Make(RDCmdFT_ReplyError);
        error.SetParamU32(FTParam::ErrorCode, RDFTError_Denied);
        error.SetParamU32(FTParam::Reason, d.operation);
        server.Send(error);
        ASSERT_TRUE(window->EventuallyHas(L"AddLog 2 " + std::to_wstring(d.operation) + L" " + fttext::Text(d.text)));
    }
    EXPECT_TRUE(client->GetDirectory(L"", "/srv")) << "each error returns the session to idle";
}

// The client against the server thread: a folder is made, renamed and deleted on the server's
// side, and the host's log window shows each step.
TEST(FileTransferFolderWithServer, MakesRenamesAndDeletesAFolderWhileTheHostSeesEachStep)
{
    ClientSession s;
    rdtest::ScratchFolder scratch;
    const std::filesystem::path shared = scratch.Path() / "shared";
    std::filesystem::create_directories(shared);
    // The server writes its lines from its own thread, so both the writer and the search below
    // take this lock. The lock and the lines are declared before the log whose callback refers to
    // them, and so outlive that local pointer.
    std::mutex linesLock;
    std::vector<std::wstring> lines;
    auto host = std::make_shared<FileTransferServerLog>(FileTransferServerLog::Asker{}, [&](const std::wstring& line) {
        std::lock_guard lock(linesLock);
        lines.push_back(line);
    });
    // Looks for a line holding both the value and the text in front of the first placeholder, so
    // the wording may come from the string table. It polls because the host's line and the
    // client's result arrive on separate paths.
    const auto hostShows = [&](const wchar_t* key, const std::wstring& value) {
        const std::wstring text = GetLocalizedWString(key);
        const std::wstring lead = text.substr(0, text.find(L'%'));
        return rdtest::Eventually([&] {
            std::lock_guard lock(linesLock);
            return std::any_of(lines.begin(), lines.end(), [&](const std::wstring& line) {
                return line.find(lead) != std::wstring::npos && line.find(value) != std::wstring::npos;
            });
        });
    };

    // The scripted partner gives up its end of the pair, and the real server is attached to the
    // same end B below. The client keeps end A and its session is not started until that is done.
    s.server.Detach();
    rdclientbase::RCAccessControl control(rdclientbase::RCAccessControl::Custom);
    // File transfer is allowed outright, not after confirmation, so the empty Asker given to the
    // log has no question to answer.
    control.setFileTransfer(rdclientbase::RCAccessControl::Allowed);
    s.pair[PseudoSocketPair::B].params->AccessControl = control;
    auto serverSession = std::make_shared<DataTransceiverSessionOptions>(DataTransceiverSessionOptions::SideIncoming);
    serverSession->SetSocket(s.pair[PseudoSocketPair::B].socket);
    serverSession->SetConnectionParameters(s.pair[PseudoSocketPair::B].params);
    auto serverOptions = ParticipantOptionsClassicalFileTransfer::Create(serverSession);
    serverOptions->SetParticipantId(s.pair[PseudoSocketPair::A].participant);
    serverOptions->SetFileTransferStatusHandler(host);
    // Shares the server instance between the receive handler and the end of the test, which clears
    // it under the same lock.
    struct Inbox {
        std::mutex lock;
        std::shared_ptr<DataTransceiverServerInstanceClassicalFileTransfer> instance;
    };
    auto inbox = std::make_shared<Inbox>();
    inbox->instance = std::make_shared<DataTransceiverServerInstanceClassicalFileTransfer>(serverOptions);
    // The roots are narrowed before the handler is connected, so no command can be handled while
    // the server still has its initial roots.
    inbox->instance->GetServer()->SetPartnerRoots({shared.string()});
    auto connection = s.pair[PseudoSocketPair::B].socket->ConnectReceiveHandler(
        [raw = inbox.get()](const std::shared_ptr<BCommand>& command) {
            std::shared_ptr<DataTransceiverServerInstanceClassicalFileTransfer> instance;
            {
                // The handler copies the pointer under the lock and calls HandleCommand after
                // leaving it. The copy keeps the instance alive for the length of the call, and
                // the lock is not held while the server works.
                std::lock_guard lock(raw->lock);
                instance = raw->instance;
            }
            return IsFileTransferCommandType(command->GetType()) && instance && instance->HandleCommand(command);
        },
        inbox);

    s.Start();
    // The opening ends with a first listing. It has to be in before the folder requests, which are
    // asserted to be accepted at the first try.
    ASSERT_TRUE(rdtest::Eventually([&] { return !s.window->CallsOf(L"DirectoryReceived").empty(); }));
    const std::string made = (shared / "made").string();
    ASSERT_TRUE(s.client->CreateFolder(L"", made));
    ASSERT_TRUE(s.window->EventuallyHas(L"NewFolderResult " + rdhelper::Utf8ToWString(made) + L" 0"));
    EXPECT_TRUE(std::filesystem::is_directory(made));
    EXPECT_TRUE(hostShows(L"IDS_FT_SRV_MSG_FOLDER_CREATED", rdhelper::Utf8ToWString(made)));
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // folder is renamed. It gives the later delete some content to remove first.
    std::ofstream(shared / "made" / "inner.txt") << "inner";

    ASSERT_TRUE(s.client->Rename(L"", shared.string(), L"made", L"renamed"));
    ASSERT_TRUE(s.window->EventuallyHas(L"RenameFinished"));
    const std::wstring renamed = (shared / "renamed").wstring();
    EXPECT_TRUE(s.window->EventuallyHas(L"AddLog 0 0 " + fttext::Format(L"IDS_FT_LOG_RENAME_REMOTE_FOLDER",
                                                                         {rdhelper::Utf8ToWString(made), renamed})));
    EXPECT_TRUE(hostShows(L"IDS_FT_SRV_MSG_OBJECT_RENAMED", renamed));

    ASSERT_TRUE(s.client->Delete(L"", shared.string(), {"renamed"}));
    ASSERT_TRUE(s.window->EventuallyHas(L"DeleteFinished"));
    // The client named only "renamed"; the server found the file inside and reported it ahead of
    // its folder, both with error 0.
    EXPECT_EQ(s.window->CallsOf(L"ItemDeleted"),
              (std::vector<std::wstring>{L"ItemDeleted " + renamed + L"/inner.txt 0", L"ItemDeleted " + renamed + L" 0"}));
    EXPECT_TRUE(hostShows(L"IDS_FT_SRV_MSG_FILE_DELETED", renamed + L"/inner.txt"));
    EXPECT_TRUE(hostShows(L"IDS_FT_SRV_MSG_FOLDER_DELETED", renamed));
    EXPECT_TRUE(std::filesystem::is_empty(shared));

    // The client goes first, then the handler, so no new command reaches the server, and the
    // instance last. The guard is declared after the inbox and therefore unlocks before the inbox
    // is destroyed.
    s.Release();
    connection.disconnect();
    std::lock_guard lock(inbox->lock);
    inbox->instance.reset();
}

} // namespace
} // namespace ftclienttest
