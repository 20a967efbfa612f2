// The controlling side's remote actions: the control code each reports and the command it sends to
// the partner, restarts asked first only of a multi-user partner whose ID is not its server ID,
// actions that need input allowed, and the file transfer under the access control.
#include "gui/client/CClient.h"
#include "gui/client/DataTransceiverManagerGUI_Client.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/client/ClientRemoteState.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/ClientSettingsKeys.h"
#include "session/CommandAccessControlHelpers.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeDialogViews.h"
#include "support/LogCapture.h"
#include "support/PseudoSocketPairLink.h"
#include "support/TestUserSettings.h"
#include "data/DataTransceiverClassicalFileTransfer.h"
#include "data/DataTransceiverManagerGUI.h"
#include "data/ParticipantOptionsClassicalFileTransfer.h"
#include "ui/files/FileTransferWindowFakes.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <functional>

namespace cclientremoteactionstest {
namespace {

using rdclientbase::RCAccessControl;
using rdgui::CClient;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;
using rdshared::CPseudoSocket;
using rdshared::IMessageBox;

// What an action put on the link, in order: "control <code>" or "<type>" with its parameters.
struct Step {
    std::string text;
    bool operator==(const Step&) const = default;
};

// Start builds a controlling session on a link that records what it sends, the test then calls
// actions on the client, and Steps turns the recorded commands into short strings to compare.
// Dialogs go to the fake views, which take their answers from a list and keep each box shown.
class ClientRemoteActionsTest : public testing::Test {
protected:
    // Settings and link have member initialisers, so they exist before this body runs and can be
    // put in place as the process-wide instances. That has to happen before Start creates the
    // client.
    ClientRemoteActionsTest()
    {
        rdhelper::SetModuleType(1);
        // The restart commands carry this timeout as parameter 0, so the expected "28 p0=30", "29
        // p0=30" and "30 p0=30" change with this value.
        settings->SetValue(rdclientbase::ClientSettingsKeys::kMsgBoxDefaultTimeout, 30, true, rdhelper::ChangedByUser);
        // The blanks around the version are deliberate: the update that names a version is
        // expected to send '15.2.100' without them.
        settings->SetValue(L"Version", std::wstring(L"  15.2.100 "), true, rdhelper::ChangedByUser);
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
    }
    // The client goes first, while the shared settings and link are still set. The socket is found
    // by its session ID, which the tests of this fixture share, so it is closed here rather than
    // left for the next test's GetOrCreate.
    ~ClientRemoteActionsTest() override
    {
        client.reset();
        if (const auto socket = CPseudoSocket::Find(kSession))
            socket->Close(true);
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }
    // By default the server ID equals the partner ID and the partner is not multi-user, so
    // restarts go out unasked. A test that wants the question has to pass both, as in Start(true,
    // 555).
    void Start(bool multiUser = false, uint32_t serverId = kPartnerId)
    {
        params = std::make_shared<CConnectParam>();
        params->SessionID = kSession;
        params->PartnerID = kPartnerId;
        params->PartnerServerID = serverId;
        params->PartnerMultiUserSupport = multiUser;
        params->SetConnectionMode(CConnectParam::ModeRemoteControl);
        client = CClient::Create(params);
        client->Init();
        client->AttachSocket(CPseudoSocket::GetOrCreate(kSession), false);
        // The partner's Info is handed straight to the client instead of travelling over the link.
        // It names the participant that later commands are addressed to, which Steps checks.
        auto info = std::make_shared<BCommand>(CClient::kTypeInfo, BCommand::ClassSession);
        info->SetParticipantId(kPartner);
        info->SetParamBool(rdgui::ClientRemoteState::kParamAccessControl, true);
        info->SetParamBool(rdgui::ClientRemoteState::kParamAccessControl2, true);
        client->Received_Info(info);
        // Whatever the start itself sent lies before the mark, so the first call of Steps returns
        // only what the test caused.
        mark = link->SentCommands().size();
    }
    // What went out since the mark, leaving out the Info exchange.
    std::vector<std::string> Steps()
    {
        std::vector<std::string> steps;
        // This is a copy, and both the loop and the new mark use it. A command that another thread
        // sends in the meantime is therefore neither lost nor counted twice but turns up in the
        // next call.
        const auto sent = link->SentCommands();
        for (std::size_t i = mark; i < sent.size(); ++i) {
            const BCommand& command = sent[i].command;
            const uint8_t commandClass = command.GetParamU8(BCommand::ParamCommandClass).value;
            if (commandClass == BCommand::ClassSessionControl && command.GetType() == CPseudoSocket::ControlCommandType) {
                steps.push_back("control " + std::to_string(command.GetParamU32(CPseudoSocket::ParamControlCode).value));
                continue;
            }
            if (commandClass != BCommand::ClassSession || command.GetType() == CClient::kTypeInfo)
                continue;
            // The classic file transfer's own commands (from type 200) go out on its thread once it
            // is allowed, early or late: not the session's steps.
            if (command.GetType() >= 200)
                continue;
            // A wrong addressee fails the test but does not stop the loop, so the step is still
            // listed and the comparison in the test stays readable.
            EXPECT_EQ(command.GetParamUInt64(BCommand::ParamTargetParticipant).value, kPartner.ToUInt64());
            std::string step = std::to_string(command.GetType());
            // Each parameter is tried as a number, then as a flag, then as text, and the first
            // reading with a length wins. Auto lock thus gives "80 p0=b1" and the update with a
            // version "35 p1='15.2.100'". Parameters from ID 4 on do not appear, so a test cannot
            // notice them here.
            for (uint8_t id = 0; id < 4; ++id)
                if (const auto value = command.GetParamU32(id); value.length != 0)
                    step += " p" + std::to_string(id) + "=" + std::to_string(value.value);
                else if (const auto flag = command.GetParamBool(id); flag.length != 0)
                    step += " p" + std::to_string(id) + "=b" + std::to_string(flag.value);
                else if (const auto text = command.GetParamString(id); text.length != 0)
                    step += " p" + std::to_string(id) + "='" + rdhelper::WStringToUtf8(text.value) + "'";
            steps.push_back(step);
        }
        // Reading consumes: the next call starts behind the last command seen here. Tests use a
        // bare call of Steps to throw away what they do not want to compare.
        mark = sent.size();
        return steps;
    }
    using Strings = std::vector<std::string>;

    static constexpr uint32_t kSession = 9981;
    static constexpr uint32_t kPartnerId = 123456789;
    // The identifier pairs the session's ID with a participant number; the Info in Start announces
    // it and Steps expects it as the target.
    static inline const ParticipantIdentifier kPartner{kSession, 8118};
    rdtest::LogFolder folder;
    rdtest::ScopedDialogViews views;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::PseudoSocketPairLink> link = std::make_shared<rdtest::PseudoSocketPairLink>();
    std::shared_ptr<CConnectParam> params;
    std::shared_ptr<CClient> client;
    // Index into the link's list of sent commands, set by Start and moved on by Steps; commands
    // before it have been dealt with.
    std::size_t mark = 0;
};

TEST_F(ClientRemoteActionsTest, EachActionReportsItsControlCodeAndSendsItsCommand)
{
    Start();
    struct Case {
        std::function<void(CClient&)> action;
        Strings steps;
    };
    // Where a control code is reported it comes before the command. Refresh, auto lock, the
    // Windows UI event and the single window switch report none. 4294967295 is the largest
    // unsigned 32-bit value, sent in both parameters to turn the single window off.
    const Case cases[] = {
        {[](CClient& c) { c.SendCtrlAltDelete(); }, {"control 42", "16"}},
        {[](CClient& c) { c.SendLockWorkstation(); }, {"control 78", "57"}},
        {[](CClient& c) { c.SendRefreshRemoteScreen(); }, {"18"}},
        {[](CClient& c) { c.SendAutoLockOnSessionEnd(true); }, {"80 p0=b1"}},
        {[](CClient& c) { c.SendRemoteReboot(); }, {"control 45", "28 p0=30"}},
        {[](CClient& c) { c.SendRemoteLogoff(); }, {"control 46", "29 p0=30"}},
        {[](CClient& c) { c.SendRemoteSafeReboot(); }, {"control 48", "30 p0=30"}},
        {[](CClient& c) { c.SendRemoteUpdate(false); }, {"control 47", "35"}},
        {[](CClient& c) { c.SendRemoteUpdate(true); }, {"control 47", "35 p1='15.2.100'"}},
        {[](CClient& c) { c.SendWindowsUIEvent(4); }, {"78 p1=4"}},
        {[](CClient& c) { c.SendSingleWindowOff(); }, {"14 p0=4294967295 p1=4294967295"}},
    };
    // The cases share one session, and Steps empties the record after each, so no case sees the
    // commands of the one before. The last expected step names the failing case; the check for
    // empty is needed because back() on an empty vector is undefined.
    for (const Case& c : cases) {
        c.action(*client);
        EXPECT_EQ(Steps(), c.steps) << (c.steps.empty() ? "" : c.steps.back());
    }
    EXPECT_TRUE(views->boxes.empty()) << "a partner that is not multi-user is not asked about";
    EXPECT_FALSE(client->IsSelectingSingleWindow());
}

TEST_F(ClientRemoteActionsTest, InputActionsSendNothingWhileInputIsNotAllowed)
{
    Start();
    client->Received_RemoteControlState(true);
    // The premise is asserted, since the empty result below proves something only if input is
    // really off. With input allowed, the same two actions send types 80 and 78.
    ASSERT_FALSE(client->IsInputAllowed());
    client->SendAutoLockOnSessionEnd(true);
    client->SendWindowsUIEvent(2);
    EXPECT_EQ(Steps(), Strings{});
}

TEST_F(ClientRemoteActionsTest, ARestartOfAMultiUserPartnerIsAskedFirstAndCancelSendsNothing)
{
    // Both conditions for the question are met: the partner is multi-user, and its server ID 555
    // differs from its ID 123456789.
    Start(true, 555);
    // One answer for each box in order: the logoff is cancelled, the reboot confirmed.
    views->answers = {IMessageBox::AlternateButton, IMessageBox::DefaultButton};
    client->SendRemoteLogoff();
    EXPECT_EQ(Steps(), Strings{});
    ASSERT_EQ(views->boxes.size(), 1u);
    // The reference is used only before the next action, which shows a second box and may move the
    // stored ones.
    const rdtest::ShownBox& box = views->boxes[0];
    EXPECT_EQ(box.title, GetLocalizedWString(L"IDS_REMOTE_LOGOFF"));
    EXPECT_EQ(box.message, L"IDS_REMOTE_REBOOT_MULTIUSER_WARNING");
    // The count is asserted before the entries are indexed. The first is the partner's ID in
    // decimal, the last its server ID.
    ASSERT_EQ(box.replacements.size(), 3u);
    EXPECT_EQ(box.replacements[0], std::to_wstring(kPartnerId));
    EXPECT_EQ(box.replacements[2], L"555");
    EXPECT_EQ(box.cancel, IMessageBox::AlternateButton);

    client->SendRemoteReboot();
    // Once confirmed, the reboot sends the same steps as for a partner that is not asked about.
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(Steps(), (Strings{"control 45", "28 p0=30"}));
    EXPECT_EQ(views->boxes.back().title, GetLocalizedWString(L"IDS_REMOTE_REBOOT"));
}

TEST_F(ClientRemoteActionsTest, TheFileTransferFollowsTheAccessControl)
{
    Start();
    const auto settingsFor = [](RCAccessControl::AccessValue fileTransfer) {
        // The record starts from full access and changes only the file transfer, so the three
        // stages below differ in that one right.
        RCAccessControl record(RCAccessControl::FullAccess);
        record.setType(RCAccessControl::Custom);
        record.setFileTransfer(fileTransfer);
        auto command = std::make_shared<BCommand>(CClient::kTypeAccessControlSettings, BCommand::ClassSession);
        rdclientbase::RDCommandAccessControlHelper::ApplyAccessControlToRDCommand(record, *command);
        return command;
    };
    // Denied: the denial is shown and nothing is asked.
    client->Received_RDCommand(settingsFor(RCAccessControl::Denied));
    // The result is dropped on purpose: this moves the mark past anything sent in answer to the
    // new settings.
    Steps();
    EXPECT_FALSE(client->OpenFileTransfer());
    EXPECT_EQ(Steps(), Strings{});
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->boxes[0].message, GetLocalizedWString(L"IDS_ACCESS_NOCONFIRMATION_TOSTARTFT"));

    // After confirmation: asked once while the question is open.
    client->Received_RDCommand(settingsFor(RCAccessControl::AfterConfirmation));
    Steps();
    // Both calls report that nothing was opened, yet only one request goes out, because the first
    // leaves the access pending.
    EXPECT_FALSE(client->OpenFileTransfer());
    EXPECT_FALSE(client->OpenFileTransfer());
    EXPECT_EQ(Steps(), Strings{"22 p1=0"});
    EXPECT_TRUE(client->IsAccessPending(RCAccessControl::FileTransfer));

    // Allowed: control code 50, and the window (which none can make yet) is asked for.
    client->Received_RDCommand(settingsFor(RCAccessControl::Allowed));
    Steps();
    client->OpenFileTransfer();
    EXPECT_EQ(Steps(), Strings{"control 50"});
}

// An allowed file transfer makes the session's window client, binds it to the session's classic
// file transfer and shows its window; opening again shows the same window, and the session's
// close ends it.
TEST_F(ClientRemoteActionsTest, TheFileTransferWindowIsMadeOnceAndClosedWithTheSession)
{
    // With a loop set, calls meant for the main thread wait until RunPending, so the test decides
    // when the window work is done.
    const auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    const auto windows = std::make_shared<rdtest::FakeFileTransferWindowFactory>();
    rdgui::IFileTransferWindowFactory::Set(windows);
    Start();
    const auto engine = std::make_shared<rdtest::RecordingOperationHandler>();
    // The session's own manager of the controlling side, with a classic file transfer whose client
    // instance the test records.
    const auto manager = client->GetDataTransceiverManager();
    ASSERT_TRUE(std::dynamic_pointer_cast<rdgui::DataTransceiverManagerGUI_Client>(manager));
    // The replacement has to be in place before the first opening. The lambda holds the recorder
    // by value, so whichever client instance is made reports to the same one.
    manager->SetClassicalFileTransfer(std::make_shared<rddatatransceiver::DataTransceiverClassicalFileTransfer>(
        manager, nullptr, [engine](const auto&) { return std::make_shared<rdtest::FakeClientInstance>(engine); }));

    // Both openings happen before the loop runs, so the second comes while the window work of the
    // first may still be waiting. One window shown twice is expected all the same.
    EXPECT_TRUE(client->OpenFileTransfer());
    EXPECT_TRUE(client->OpenFileTransfer());
    loop->RunPending();
    EXPECT_EQ(windows->windows, 1);
    EXPECT_EQ(windows->window->Get(windows->window->shown), 2);
    EXPECT_TRUE(client->IsFileTransferWindowShown());
    EXPECT_EQ(engine->Requests(), (std::vector<std::string>{"list ", "list "}));

    EXPECT_TRUE(client->CloseFileTransferWindow());
    EXPECT_FALSE(client->IsFileTransferWindowShown());
    EXPECT_EQ(windows->window->Get(windows->window->closed), 1);
    // The factory and the loop are process-wide, so they are cleared before the next test.
    rdgui::IFileTransferWindowFactory::Set(nullptr);
    rdgui::CMainThreadCall::SetLoop(nullptr);
}

// Before the partner's Info a session knows no partner. In a remote-support session the file
// transfer then goes to the session's presenter, for whom the manager makes transceiver options;
// without one it is said in the log and the window still opens. Other modes look for none.
TEST_F(ClientRemoteActionsTest, ARemoteSupportSessionWithoutItsPartnerSendsTheFileTransferToThePresenter)
{
    const ParticipantIdentifier presenter{kSession, 4242};
    // Each row gives the mode, whether a presenter is in the list, the participant the transfer
    // should be bound to and whether the warning is expected. In the last row a presenter is
    // listed but remote control does not look for one, so the target stays empty and nothing is
    // logged.
    const struct {
        uint32_t mode;
        bool presenterListed;
        ParticipantIdentifier target;
        bool undetermined;
    } cases[] = {{CConnectParam::ModeRemoteSupport, true, presenter, false},
                 {CConnectParam::ModeRemoteSupport, false, ParticipantIdentifier(), true},
                 {CConnectParam::ModeRemoteControl, true, ParticipantIdentifier(), false}};
    for (const auto& c : cases) {
        const auto loop = std::make_shared<rdgui::MainThreadLoop>();
        rdgui::CMainThreadCall::SetLoop(loop);
        rdgui::IFileTransferWindowFactory::Set(std::make_shared<rdtest::FakeFileTransferWindowFactory>());
        // A new capture for each row, so a warning from one row cannot satisfy the check of the
        // next.
        const rdtest::LogCapture log(rdhelper::LogLevel::Warning);
        // The session is built by hand because Start would deliver the partner's Info, and this
        // test needs the state before it.
        params = std::make_shared<CConnectParam>();
        params->SessionID = kSession;
        params->PartnerID = kPartnerId;
        params->SetConnectionMode(c.mode);
        client = CClient::Create(params);
        client->Init();
        client->AttachSocket(CPseudoSocket::GetOrCreate(kSession), false);
        if (c.presenterListed) {
            BCommand listed = rdclientbase::CParticipantManagerBase::BuildMeetingCommand(
                rdclientbase::CParticipantManagerBase::SubtypeParticipant);
            listed.SetParamBuffer(rdclientbase::CParticipantManagerBase::kParamParticipantId, presenter.ToBuffer());
            listed.SetParamU32(rdclientbase::CParticipantManagerBase::kParamRoles, rdhelper::CParticipant::RolePresenter);
            listed.SetParamString(rdclientbase::CParticipantManagerBase::kParamName, L"presenter");
            // As the service sends it, not a change of this side.
            listed.SetParamU32(rdclientbase::CParticipantManagerBase::kParamState, 2);
            ASSERT_TRUE(client->GetParticipantManager());
            client->GetParticipantManager()->MarkFullSynchronisationStarted();
            // A refused record stops the test here instead of showing up later as a presenter that
            // was not found.
            ASSERT_EQ(client->GetParticipantManager()->AddParticipant(listed),
                      rdclientbase::CParticipantManagerBase::StatusDone);
        }
        const auto manager = client->GetDataTransceiverManager();
        ASSERT_TRUE(manager);
        // No row expects this value. If the factory below is never called, the comparison fails
        // even in the rows that expect an empty identifier.
        ParticipantIdentifier bound{1, 1};
        manager->SetClassicalFileTransfer(std::make_shared<rddatatransceiver::DataTransceiverClassicalFileTransfer>(
            manager, nullptr, [&bound](const auto& options) {
                bound = options->GetParticipantId();
                return std::make_shared<rdtest::FakeClientInstance>(std::make_shared<rdtest::RecordingOperationHandler>());
            }));

        EXPECT_TRUE(client->ShowFiletransfer()) << c.mode;
        loop->RunPending();
        EXPECT_EQ(bound, c.target) << c.mode;
        // Options for the presenter exist only in the first row, where the transfer goes to that
        // participant.
        EXPECT_EQ(bool(manager->GetParticipantOptions(presenter)), c.target == presenter) << c.mode;
        EXPECT_EQ(log.Text().find("CClient::ShowFiletransferClient: Could not determine presenter.") != std::string::npos,
                  c.undetermined)
            << c.mode;
        client->CloseFileTransferWindow();
        client.reset();
        // The next row uses the same session ID, so the socket is closed here as the fixture's
        // destructor does it; otherwise GetOrCreate could hand this row's socket on.
        if (const auto socket = CPseudoSocket::Find(kSession))
            socket->Close(true);
        rdgui::IFileTransferWindowFactory::Set(nullptr);
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }
}

} // namespace
} // namespace cclientremoteactionstest
