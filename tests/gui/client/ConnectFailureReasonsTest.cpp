// The connect answer's reason words: each maps to its message key and status level, a block shows
// the local time it ends, and a failure is told as a status line and a box only while the
// interface's objects are there.
#include "gui/client/ConnectFailureReasons.h"

#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "session/CConnectParam.h"
#include "login/LoginProtocol.h"
#include "support/FakeDialogViews.h"
#include "support/FakeInterProcess.h"
#include "support/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace connectfailurereasonstest {
namespace {

using rdgui::ConnectFailureReasons;

struct Case {
    std::wstring reason;
    std::wstring key;
    bool keepAlive;
};

TEST(ConnectFailureReasonsTest, EachReasonWordHasItsKeyAndKind)
{
    const std::vector<Case> cases{
        {L"LoggedOut", L"IDS_STATUS_MSG_NOROUTE_LoggedOut", false},
        {L"KeepAliveLost", L"IDS_STATUS_MSG_NOROUTE_KeepAliveLost", true},
        {L"KeepAliveInactive", L"IDS_STATUS_MSG_NOROUTE_KeepAliveInactive", true},
        {L"KeepAliveTimeout", L"IDS_STATUS_MSG_NOROUTE_KeepAliveTimeout", true},
        {L"DenyIncoming", L"IDS_STATUS_MSG_NOROUTE_DenyIncoming", false},
        {L"ConnectFailed", L"IDS_STATUS_MSG_NOROUTE_ConnectFailed", false},
        {L"IdNotFound", L"IDS_STATUS_MSG_NOROUTE_IdNotFound", false},
        {L"MeetingIdNotFound", L"IDS_STATUS_MSG_NOROUTE_MeetingIdNotFound", false},
        {L"MeetingOver", L"IDS_STATUS_MSG_NOROUTE_MEETING_OVER", false},
        {L"NoServer", L"IDS_STATUS_MSG_NOROUTE_NoServer", false},
        {L"WrongPassword", L"IDS_STATUS_MSG_NOROUTE_WrongPassword", false},
        {L"SmartAccessDenied", L"IDS_STATUS_MSG_NOROUTE_QC_DENIED", false},
        {L"TimeoutBlock", L"IDS_STATUS_MSG_NOROUTE_TimeoutBlock", false},
        {L"NoMachineAvailable", L"IDS_STATUS_MSG_NOROUTE_NoMachineAvailable", false},
        {L"ControlIDNotFound", L"IDS_STATUS_MSG_NOROUTE_ControlIDNotFound", false},
        {L"NoControlSupport", L"IDS_STATUS_MSG_NOROUTE_NoControlSupport", false},
        {L"MeetingIncompatibleVersion", L"IDS_STATUS_MSG_NOROUTE_Meeting_IncompatibleVersion", false},
        {L"ConnectAlreadyJoined", L"IDS_OUTGOING_CONNECTION_ON_MEETING_ALREADYJOINED", false},
        {L"UnknownSupportSessionID", L"IDS_STATUS_MSG_NOROUTE_UnknownSupportSessionID", false},
        {L"InvalidSupporterID", L"IDS_STATUS_MSG_NOROUTE_InvalidSupporterID", false},
        {L"InvalidCustomerID", L"IDS_STATUS_MSG_NOROUTE_InvalidCustomerID", false},
        {L"SessionExpired", L"IDS_STATUS_MSG_NOROUTE_SessionExpired", false},
        {L"SessionClosed", L"IDS_STATUS_MSG_NOROUTE_SessionClosed", false},
        // Whatever follows the first twelve characters, it is a block.
        {L"TimeoutBlock:120", L"IDS_STATUS_MSG_NOROUTE_TimeoutBlock", false},
        {L"TimeoutBlockade", L"IDS_STATUS_MSG_NOROUTE_TimeoutBlock", false},
        // Compared exactly: another case, a prefix or a longer word is not the table's.
        {L"idnotfound", L"IDS_STATUS_MSG_NOROUTE_Unknown", true},
        {L"IdNotFound ", L"IDS_STATUS_MSG_NOROUTE_Unknown", true},
        {L"Timeout", L"IDS_STATUS_MSG_NOROUTE_Unknown", true},
        {L"timeoutblock:5", L"IDS_STATUS_MSG_NOROUTE_Unknown", true},
        {L"ConnectFinished IPC timeout", L"IDS_STATUS_MSG_NOROUTE_Unknown", true},
        {L"ConnectFinished IPC canceled", L"IDS_STATUS_MSG_NOROUTE_Unknown", true},
        {L"", L"IDS_STATUS_MSG_NOROUTE_Unknown", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rdhelper::WStringToUtf8(c.reason));
        EXPECT_EQ(ConnectFailureReasons::KeyFor(c.reason), c.key);
        EXPECT_EQ(ConnectFailureReasons::IsKeepAliveKind(c.reason), c.keepAlive);
    }
}

TEST(ConnectFailureReasonsTest, BlockLastsItsSecondsPlusAMinuteMargin)
{
    EXPECT_EQ(ConnectFailureReasons::BlockDelaySeconds(L"TimeoutBlock"), 59);
    EXPECT_EQ(ConnectFailureReasons::BlockDelaySeconds(L"TimeoutBlock:"), 59);
    EXPECT_EQ(ConnectFailureReasons::BlockDelaySeconds(L"TimeoutBlock:120"), 179);
    EXPECT_EQ(ConnectFailureReasons::BlockDelaySeconds(L"TimeoutBlock 7"), 66);
    EXPECT_EQ(ConnectFailureReasons::BlockDelaySeconds(L"TimeoutBlock:12x"), 59);
}

TEST(ConnectFailureReasonsTest, BlockTextShowsTheLocalMinuteTheBlockEnds)
{
    // 2026-12-29 10:00:30 UTC; 120 seconds plus the margin end at 10:03:29.
    constexpr int64_t now = 1798538430;
    const std::wstring text = GetLocalizedWString(L"IDS_STATUS_MSG_NOROUTE_TimeoutBlock");
    const auto expected = [&](const std::wstring& time) {
        std::wstring shown = text;
        return shown.replace(shown.find(L"%H:%M"), 5, time);
    };
    {
        rdtest::ScopedTimeZone zone(std::string("UTC0"));
        EXPECT_EQ(ConnectFailureReasons::MessageFor(L"TimeoutBlock:120", L"1", now).text, expected(L"10:03"));
        EXPECT_EQ(ConnectFailureReasons::MessageFor(L"TimeoutBlock", L"1", now).text, expected(L"10:01"));
    }
    rdtest::ScopedTimeZone zone(std::string("XST-3"));
    const ConnectFailureReasons::Message block = ConnectFailureReasons::MessageFor(L"TimeoutBlock:120", L"1", now);
    EXPECT_EQ(block.text, expected(L"13:03"));
    EXPECT_FALSE(block.keepAlive);
}

TEST(ConnectFailureReasonsTest, PlaceholdersTakeThePartnerIdOrTheUnknownReason)
{
    const auto message = [](const std::wstring& reason) {
        return ConnectFailureReasons::MessageFor(reason, L"123456789", 0).text;
    };
    EXPECT_EQ(message(L"IdNotFound"), L"The partner ID 123456789 is not known.");
    EXPECT_EQ(message(L"MeetingIdNotFound"), L"The meeting ID 123456789 is not known.");
    EXPECT_EQ(message(L"SmartAccessDenied"),
              L"The connection was denied: " + GetLocalizedWString(L"IDS_STATUS_MSG_NOROUTE_REASON_UNKNOWN"));
    EXPECT_EQ(message(L"NoServer"), GetLocalizedWString(L"IDS_STATUS_MSG_NOROUTE_NoServer"));
    EXPECT_EQ(message(L"whatever"), GetLocalizedWString(L"IDS_STATUS_MSG_NOROUTE_Unknown"));
}

class DisplayConnectErrorMessageTest : public testing::Test {
protected:
    DisplayConnectErrorMessageTest()
    {
        rdshared::InterProcessSharedInstance.Set(link);
        rdgui::MainWindowInstance.Set(rdgui::CMainWindow::Create());
        rdgui::MessageBoxHandlerInstance.Set(handler);
        params.PartnerText = L"123 456 789";
    }
    ~DisplayConnectErrorMessageTest() override
    {
        rdgui::MessageBoxHandlerInstance.Reset();
        rdgui::MainWindowInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
    }

    struct Status {
        std::wstring key;
        std::wstring first;
        std::wstring second;
        uint32_t level;
        bool operator==(const Status&) const = default;
    };
    std::vector<Status> StatusLines() const
    {
        std::vector<Status> lines;
        for (const auto& sent : link->sent) {
            const rdhelper::BCommand& command = sent.command;
            if (command.GetType() != rdshared::login::IpcStatusText ||
                command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value != rdshared::login::IpcClassControl ||
                sent.destinationMask != rdshared::login::DestinationGUI)
                continue;
            lines.push_back({command.GetParamString(1).value, command.GetParamString(3).value,
                             command.GetParamString(4).value, command.GetParamU32(2).value});
        }
        return lines;
    }

    // The boxes the handler closes at its end belong to the views: these go last.
    rdtest::ScopedDialogViews views;
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::shared_ptr<rdgui::CRDMessageBoxHandlerGUI> handler = std::make_shared<rdgui::CRDMessageBoxHandlerGUI>();
    rdshared::CConnectParam params;
};

TEST_F(DisplayConnectErrorMessageTest, UnknownIdIsAFailureWithThePartnersIdInStatusAndBox)
{
    ConnectFailureReasons::DisplayConnectErrorMessage(L"IdNotFound", params);

    const std::wstring text = L"The partner ID 123 456 789 is not known.";
    EXPECT_EQ(StatusLines(), (std::vector<Status>{{L"IDS_NO_CONNECTION_ERROR", text, L"", 2}}));
    ASSERT_EQ(views->boxes.size(), 1u);
    const rdtest::ShownBox& box = views->boxes[0];
    EXPECT_EQ(box.title, GetLocalizedWString(L"IDS_UNABLE_TO_CONNECT"));
    EXPECT_EQ(box.message, L"No connection to the partner: " + text);
    EXPECT_EQ(box.buttons, (std::map<int, std::wstring>{{0, L"IDS_OK"}}));
    EXPECT_FALSE(box.modal);
}

TEST_F(DisplayConnectErrorMessageTest, KeepAliveAndUnknownReasonsReportAtTheKeepAliveLevel)
{
    ConnectFailureReasons::DisplayConnectErrorMessage(L"KeepAliveLost", params);
    ConnectFailureReasons::DisplayConnectErrorMessage(L"ConnectFinished IPC timeout", params);

    EXPECT_EQ(StatusLines(),
              (std::vector<Status>{
                  {L"IDS_NO_CONNECTION_ERROR", GetLocalizedWString(L"IDS_STATUS_MSG_NOROUTE_KeepAliveLost"), L"", 3},
                  {L"IDS_NO_CONNECTION_ERROR", GetLocalizedWString(L"IDS_STATUS_MSG_NOROUTE_Unknown"), L"", 3}}));
    EXPECT_EQ(views->boxes.size(), 2u);
}

TEST_F(DisplayConnectErrorMessageTest, NothingIsShownWhileAnInterfaceObjectIsMissing)
{
    const std::vector<std::function<void()>> missing{
        [] { rdgui::MainWindowInstance.Reset(); },
        [] { rdgui::MessageBoxHandlerInstance.Reset(); },
        [] { rdshared::InterProcessSharedInstance.Reset(); },
    };
    for (std::size_t i = 0; i < missing.size(); ++i) {
        SCOPED_TRACE(i);
        rdshared::InterProcessSharedInstance.Set(link);
        rdgui::MainWindowInstance.Set(rdgui::CMainWindow::Create());
        rdgui::MessageBoxHandlerInstance.Set(handler);
        missing[i]();
        ConnectFailureReasons::DisplayConnectErrorMessage(L"IdNotFound", params);
        EXPECT_TRUE(link->sent.empty());
        EXPECT_TRUE(views->boxes.empty());
    }
}

} // namespace
} // namespace connectfailurereasonstest
