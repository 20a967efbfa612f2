// The client thread's session with a scripted server: opening, listing, errors, the end of the
// session from either side, and what a malformed listing leaves the window.
#include "data/FileTransferClientThread.h"
#include "data/FileTransferClientThreadTexts.h"
#include "data/FileTransferCommands.h"

#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"

#include "FileTransferClientFixture.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace ftclienttest {
namespace {

using namespace rddatatransceiver;
using rdtest::Eventually;

// Follows the opening in its fixed order: session request, session reply, request for the roots,
// listing. The window asks for nothing here; the client sends the request for the roots by itself
// once the session reply has arrived.
TEST(FileTransferClientThread, OpensTheSessionOnItsStreamAndListsThePartnersRoots)
{
    ClientSession s;
    s.Start();
    const auto request = s.server.Expect(RDCmdFT_RequestSession);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->GetParamU32(FTParam::Marker).value, kProtocolMarker);
    // A client's sequence draws 2 first, so the session request carries 2 and the listing request
    // after it carries 3. A command sent in between would shift the second number.
    EXPECT_EQ(request->GetParamU32(FTParam::SequenceNumber).value, 2u);
    EXPECT_EQ(request->GetParamString(FTParam::Folder).length, 0u);
    // Sent on the registered file stream, not in the legacy form.
    EXPECT_NE(s.client->GetStreamId(), 0u);
    EXPECT_EQ(request->GetParamU32(rdhelper::BCommand::ParamStreamId).value, s.client->GetStreamId());
    EXPECT_TRUE(s.window->EventuallyHas(L"SetRemoteBusy 1"));

    // The empty folder in the request that follows this reply stands for the partner's roots, not
    // for a missing name.
    auto reply = ScriptedServer::Make(RDCmdFT_Reply_Session);
    reply.SetParamString(FTParam::Rights, kRightsList);
    s.server.Send(reply);
    const auto list = s.server.Expect(RDCmdFT_RequestGetDir);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->GetParamU32(FTParam::SequenceNumber).value, 3u);
    EXPECT_TRUE(list->GetParamString(FTParam::Folder).value.empty());
    EXPECT_TRUE(s.window->EventuallyHas(L"AddLog 0 0 " + GetLocalizedWString(L"IDS_FT_MSG_CONNECTION_ESTABLISHED")));

    s.server.Send(ClientSession::Listing(L"", {L"/", L"/home/user/"}));
    EXPECT_TRUE(s.window->EventuallyHas(L"DirectoryReceived 2 '' / /home/user/"));
    EXPECT_TRUE(s.window->CallsOf(L"RemoteRootEmpty").empty());
}

// A slash is added only to a name that ends in neither kind of separator: "a" becomes "a/", while
// "a\" keeps its backslash. The empty name must stay empty, because "/" would ask for a folder
// instead of the roots.
TEST(FileTransferClientThread, AsksForAFolderWithItsTrailingSeparator)
{
    ClientSession s;
    s.Open();
    const std::vector<std::pair<std::string, std::wstring>> cases = {
        {"a", L"a/"}, {"a/", L"a/"}, {"a\\", L"a\\"}, {"/", L"/"}, {"\\", L"\\"}, {"", L""}, {"/x/y", L"/x/y/"}};
    // All cases share one session, so each request is taken from the server before the next is
    // made; otherwise an answer would be compared with the wrong case.
    for (const auto& [asked, sent] : cases) {
        ASSERT_TRUE(s.client->GetDirectory(L"", asked));
        const auto request = s.server.Expect(RDCmdFT_RequestGetDir);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->GetParamString(FTParam::Folder).value, sent) << asked;
    }
}

// A listing is shown only when its bytes hold exactly the records it counts; otherwise the window
// hears of no records, and for the roots that they are empty.
TEST(FileTransferClientThread, ShowsAListingOnlyWhenItsRecordsMatchItsCount)
{
    // One reply as the partner sends it, and what the window must hear. The text in shown is only
    // the start of the call, since the names of the records follow it.
    struct Case {
        std::wstring folder;
        int32_t count;
        uint32_t bytes;
        std::wstring shown;
        bool rootEmpty;
    };
    // A record takes 592 bytes, and the whole records in the data must equal the count. 1184 bytes
    // hold 2; 1183 hold only 1 and are refused for a count of 2; 1284 hold 2 with 100 bytes to
    // spare, which are ignored. A count of -1 shows nothing although one record is there. The last
    // two rows show that the roots are reported empty both for a refused listing and for one that
    // really has no records.
    const std::vector<Case> cases = {
        {L"/data/", 2, 1184, L"DirectoryReceived 2 '/data/'", false},
        {L"/data/", 2, 1183, L"DirectoryReceived 0 '/data/'", false},
        {L"/data/", 2, 1184 + 100, L"DirectoryReceived 2 '/data/'", false},
        {L"/data/", 3, 1184, L"DirectoryReceived 0 '/data/'", false},
        {L"/data/", -1, 592, L"DirectoryReceived 0 '/data/'", false},
        {L"", 2, 1183, L"DirectoryReceived 0 ''", true},
        {L"", 0, 0, L"DirectoryReceived 0 ''", true},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh session, because the wait below counts calls: one
        // DirectoryReceived comes from the roots listed by Open, the second from this reply.
        ClientSession s;
        s.Open();
        // Taken after Open, so that only what this reply causes is counted.
        const auto before = s.window->CallsOf(L"RemoteRootEmpty").size();
        ASSERT_TRUE(s.client->GetDirectory(L"", rdhelper::WStringToUtf8(c.folder)));
        ASSERT_TRUE(s.server.Expect(RDCmdFT_RequestGetDir));
        auto reply = ScriptedServer::Make(RDCmdFT_Reply_GetDir);
        reply.SetParamString(FTParam::Folder, c.folder);
        reply.SetParamInt32(FTParam::Count, c.count);
        // A count of 0 goes out without the Records parameter, the way AddDirectoryListing writes
        // an empty listing.
        if (c.bytes != 0) {
            std::vector<uint8_t> bytes(c.bytes, 0);
            reply.SetParam(FTParam::Records, bytes.data(), int32_t(bytes.size()));
        }
        s.server.Send(reply);
        ASSERT_TRUE(Eventually([&] { return s.window->CallsOf(L"DirectoryReceived").size() == 2; }));
        EXPECT_EQ(s.window->CallsOf(L"DirectoryReceived").back().substr(0, c.shown.size()), c.shown);
        EXPECT_EQ(s.window->CallsOf(L"RemoteRootEmpty").size() - before, c.rootEmpty ? 1u : 0u);
    }
}

// The refusal must leave both counts in the log, since the window only hears of 0 records and
// cannot tell a damaged listing from an empty folder.
TEST(FileTransferClientThread, LogsTheCountsOfARefusedListing)
{
    // Declared before the session and therefore destroyed after it, so the capture is in place for
    // as long as the client runs.
    const rdtest::LogCapture log(rdhelper::LogLevel::Error);
    ClientSession s;
    s.Open();
    ASSERT_TRUE(s.client->GetDirectory(L"", "/data"));
    ASSERT_TRUE(s.server.Expect(RDCmdFT_RequestGetDir));
    auto reply = ScriptedServer::Make(RDCmdFT_Reply_GetDir);
    reply.SetParamString(FTParam::Folder, L"/data/");
    reply.SetParamInt32(FTParam::Count, 2);
    // 1183 bytes are one short of two records: 1183 / 592 gives 1, against the announced 2.
    const std::vector<uint8_t> bytes(1183, 0);
    reply.SetParam(FTParam::Records, bytes.data(), int32_t(bytes.size()));
    s.server.Send(reply);
    ASSERT_TRUE(s.window->EventuallyHas(L"DirectoryReceived 0 '/data/'"));
    const std::string line = "Received new dir content, but information is invalid. Calculated items count: 1 ; "
                             "Received items count: 2; Data size: 1183";
    // Polled as well, so the test does not depend on whether the client writes the log line before
    // or after it calls the window.
    EXPECT_TRUE(Eventually([&] {
        for (const auto& logged : log.Lines())
            if (logged.find(line) != std::string::npos)
                return true;
        return false;
    }));
}

TEST(FileTransferClientThread, IgnoresAListingWithoutTheProtocolMarker)
{
    ClientSession s;
    s.Open();
    ASSERT_TRUE(s.client->GetDirectory(L"", "/data"));
    ASSERT_TRUE(s.server.Expect(RDCmdFT_RequestGetDir));
    // Well formed apart from the marker changed next, so nothing else can be the reason for
    // dropping it.
    auto reply = ClientSession::Listing(L"/data/", {L"a"});
    reply.SetParamU32(FTParam::Marker, 7);
    // A dropped listing makes no DirectoryReceived call to wait for. The count of idle calls is
    // taken before sending, so that one more of them shows that the command has been handled.
    const auto idle = s.window->CallsOf(L"SetRemoteBusy 0").size();
    s.server.Send(reply);
    // The reset to idle still happens.
    ASSERT_TRUE(Eventually([&] { return s.window->CallsOf(L"SetRemoteBusy 0").size() == idle + 1; }));
    EXPECT_TRUE(s.server.NothingMore());
    // The single call is the listing of the roots from Open.
    EXPECT_EQ(s.window->CallsOf(L"DirectoryReceived").size(), 1u);
}

TEST(FileTransferClientThread, ADeniedSessionLeavesNothingAccepted)
{
    ClientSession s;
    // Start without Open, since Open would carry the session past the point where it can be
    // denied.
    s.Start();
    ASSERT_TRUE(s.server.Expect(RDCmdFT_RequestSession));
    auto denied = ScriptedServer::Make(RDCmdFT_ReplyError);
    denied.SetParamU32(FTParam::ErrorCode, RDFTError_Denied);
    denied.SetParamU32(FTParam::Reason, FTServerAction_Session);
    s.server.Send(denied);
    // Waiting for this entry makes sure that the denial has taken effect before the listing and
    // GetDirectory are tried.
    EXPECT_TRUE(s.window->EventuallyHas(L"AddLog 2 1 " + GetLocalizedWString(L"IDS_FT_FILETRANSFER_DENIED")));
    // Not even a listing gets through now, nor can the window ask for one.
    s.server.Send(ClientSession::Listing(L"", {L"/"}));
    EXPECT_TRUE(s.server.NothingMore());
    EXPECT_FALSE(s.client->GetDirectory(L"", "/"));
    EXPECT_TRUE(s.window->CallsOf(L"DirectoryReceived").empty());
}

// The operation picks the text only for RDFTError_Denied. Operation 9 has no text of its own and
// falls back to the one for unknown operations, but its number still reaches the window as the
// detail.
TEST(FileTransferClientThread, NamesEachErrorOfThePartner)
{
    struct Case {
        uint32_t code;
        uint32_t operation;
        std::wstring key;
        int32_t detail;
    };
    const std::vector<Case> cases = {
        {RDFTError_Denied, FTServerAction_Download, L"IDS_FT_DOWNLOAD_DENIED", 2},
        {RDFTError_Denied, FTServerAction_NewFolder, L"IDS_FT_NEW_FOLDER_DENIED", 6},
        {RDFTError_Denied, 9, L"IDS_FT_UNKNOWN_OPERATION_DENIED", 9},
        {RDFTError_ListFolder, 0, L"IDS_FT_MSG_FOLDER_ACCESS_DENIED", 0},
        {RDFTError_ServerError, 0, L"IDS_FT_MSG_SERVER_ERROR", 0},
        {RDFTError_FileAccess, 0, L"IDS_FT_MSG_SYSTEM_REPORT", 0},
        {RDFTError_NoFiles, 0, L"IDS_FT_MSG_SERVER_ERROR_COMMAND", 0},
    };
    ClientSession s;
    s.Open();
    for (const Case& c : cases) {
        auto error = ScriptedServer::Make(RDCmdFT_ReplyError);
        error.SetParamU32(FTParam::ErrorCode, c.code);
        error.SetParamU32(FTParam::Reason, c.operation);
        s.server.Send(error);
        // The error commands built here carry no text, so the expected message is formatted with
        // an empty argument.
        EXPECT_TRUE(s.window->EventuallyHas(L"AddLog 2 " + std::to_wstring(c.detail) + L" " +
                                            rddatatransceiver::fttext::Format(c.key, {L""})))
            << rdhelper::WStringToUtf8(c.key);
    }
    // The session stays usable.
    EXPECT_TRUE(s.client->GetDirectory(L"", "/"));
}

TEST(FileTransferClientThread, TellsTheWindowWhyThePartnerEndedTheSession)
{
    // The window has its own numbering: reason 1 stays 1, reason 8 becomes 2, while reasons 2 and
    // 3 both become 0. Passing the partner's number through would therefore show the wrong cause.
    const std::vector<std::pair<uint32_t, std::wstring>> cases = {
        {1, L"SessionEnded 1"}, {8, L"SessionEnded 2"}, {2, L"SessionEnded 0"}, {3, L"SessionEnded 0"}};
    for (const auto& [reason, shown] : cases) {
        // An ended session accepts nothing more, so each reason needs a new one.
        ClientSession s;
        s.Open();
        auto end = ScriptedServer::Make(RDCmdFT_EndSession);
        end.SetParamU32(FTParam::Reason, reason);
        s.server.Send(end);
        EXPECT_TRUE(s.window->EventuallyHas(shown)) << reason;
        // The thread runs on with nothing accepted.
        s.server.Send(ClientSession::Listing(L"", {L"/"}));
        EXPECT_TRUE(s.server.NothingMore());
        EXPECT_FALSE(s.client->GetDirectory(L"", "/"));
    }
}

TEST(FileTransferClientThread, EndsItsSessionWhenItsHolderLetsGo)
{
    ClientSession s;
    s.Open();
    s.Release();
    const auto end = s.server.Expect(RDCmdFT_EndSession);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->GetParamU32(FTParam::Reason).value, uint32_t(EndSession_ClientEnded));
    // Checked without waiting: the closing entry must already be there once Release has returned
    // and the end command has been read.
    EXPECT_TRUE(s.window->Has(L"AddLog 0 0 " + GetLocalizedWString(L"IDS_FT_MSG_CONNECTION_CLOSED")));
}

// With no transfer running Abort returns false, while Stop returns true and still tells the
// partner, with a single RDCmdFT_Stop.
TEST(FileTransferClientThread, StopWithNothingRunningOnlySaysSo)
{
    ClientSession s;
    s.Open();
    EXPECT_FALSE(s.client->Abort());
    EXPECT_TRUE(s.client->Stop());
    ASSERT_TRUE(s.server.Expect(RDCmdFT_Stop));
    EXPECT_TRUE(s.server.NothingMore());
}

// Without registered streams the commands name the legacy stream and no stream is registered.
TEST(FileTransferClientThread, SpeaksTheLegacyFormToAnOldPartner)
{
    ClientSession s;
    // Must be set before Start, because the first command the client sends already depends on it.
    s.pair[rdtest::PseudoSocketPair::A].params->PartnerUsesRegisteredStreams = false;
    s.Start();
    ASSERT_TRUE(s.server.Expect(RDCmdFT_RequestSession));
    // Stream id 0 means that none was registered; with a current partner the id is not 0.
    EXPECT_EQ(s.client->GetStreamId(), 0u);
}

} // namespace
} // namespace ftclienttest
