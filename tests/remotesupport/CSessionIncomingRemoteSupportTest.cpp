// The serving side's set-up conversation as a partner drives it over the session's socket: the
// negotiation of version, flags and support kind, the answer that waits for the control stream,
// discovery and setup complete for both protocol versions, the access-control exchange, the
// confirmation questions by the local setting, and what bad set-up input does (nothing but a
// line). Also the registry that finds these sessions by their socket.
#include "remotesupport/CSessionIncomingRemoteSupport.h"

#include "core/BCommand.h"
#include "core/LittleEndian.h"
#include "core/ModuleType.h"
#include "core/RSCommandType.h"
#include "core/RecurringTimer.h"
#include "core/TextConversion.h"
#include "gui/host/RSModuleServerFactory.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "remotesupport/RSModule.h"
#include "remotesupport/RSModuleManager_Server.h"
#include "remotesupport/RemoteSupportSessionManager.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/ClientSettingsKeys.h"
#include "session/CommandAccessControlHelpers.h"
#include "session/DataStream.h"
#include "session/EventType.h"
#include "settings/UserSettingsKeys.h"
#include "support/DueTimers.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingMessageBox.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

namespace csessionincomingremotesupporttest {
namespace {

using rdclientbase::RCAccessControl;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdremotesupport::CRemoteSupportSession;
using rdremotesupport::CSessionIncomingRemoteSupport;
using rdremotesupport::RemoteSupportSessionManager;
using rdremotesupport::RSModuleManager_Server;
namespace State = rdremotesupport::StatefulSessionState;

constexpr uint32_t kSession = 92001;
constexpr uint32_t kControl = 14;
constexpr uint32_t kControlId = 7014;
constexpr uint32_t kSendFile = rdremotesupport::RSModuleType::SendFile;

// A box whose answer the test gives; it keeps the title and the keys' buttons it was given.
class AnsweredBox : public rdtest::RecordingMessageBox {
public:
    AnsweredBox() : RecordingMessageBox(1, 1) {}
    void ShowModalAsync(ResultCallback callback) override { pending = std::move(callback); }
    void SetTitle(const std::wstring& text) override { title = text; }
    void SetFocusButton(int button) override { focus = button; }
    void SetCancelButton(int button) override { cancel = button; }
    ResultCallback pending;
    std::wstring title;
    int focus = DefaultButton;
    int cancel = NoButton;
};

rdhelper::ByteArrayTuple U32Element(uint32_t value)
{
    auto bytes = rdhelper::ByteArrayTuple::Allocate(4);
    rdhelper::WriteLittleEndian(bytes.data.get(), value);
    return bytes;
}

class CSessionIncomingRemoteSupportTest : public testing::Test {
protected:
    CSessionIncomingRemoteSupportTest()
    {
        rdhelper::SetModuleType(1);
        rdshared::InterProcessSharedInstance.Set(link);
        rdshared::UserSettingsInstance.Set(settings);
        LocalAccess(RCAccessControl::FullAccess);
        setupEvents = rdshared::CEventHub::GetInstance()->Connect(
            rdshared::EVENT_REMOTE_SUPPORT_SETUP_COMPLETE,
            [this](rdshared::eEventType, const std::shared_ptr<rdshared::CEventProperties>& properties) {
                setupTexts.push_back(properties->GetString(rdshared::EventParam::RemoteSupportSetupText1));
            });
        params->SessionID = kSession;
        params->AccessControl = RCAccessControl(RCAccessControl::FullAccess);
        params->ParticipantManager = std::make_shared<rdshared::CParticipantManager>();
        params->ParticipantManager->SetConnectParams(params);
        params->ParticipantManager->SetMyParticipantIdentifier(own);
    }
    ~CSessionIncomingRemoteSupportTest() override
    {
        setupEvents.disconnect();
        socket->Close(false);
        session.reset();
        RSModuleManager_Server::removeInstance(kSession);
        rdhelper::RecurringTimer::StopAll();
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        rdshared::UserSettingsInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
    }

    void LocalAccess(RCAccessControl::AccessControlType type)
    {
        settings->SetValue(rdclientbase::ClientSettingsKeys::kAccessControl_AC_Server_AccessControlType, int32_t(type),
                           true, rdhelper::ChangedByUser);
    }
    void Create()
    {
        session = CSessionIncomingRemoteSupport::Create(socket, params, std::make_shared<rdgui::RSModuleServerFactory>());
        ASSERT_TRUE(session);
        session->CreateModuleStream(kControl);
    }
    void PartnerSubscribesToControl()
    {
        rdhelper::DataStream stream;
        stream.source = own;
        stream.streamId = kControlId;
        stream.type = kControl;
        session->RemoteSupportStreamSubscribed(stream, partner, true);
    }
    void Partner(const BCommand& command) { socket->Deliver(std::make_shared<BCommand>(command)); }
    static BCommand RS(uint8_t type) { return BCommand(type, BCommand::ClassRemoteSupport); }
    static BCommand RequestSession(std::optional<uint32_t> version, std::optional<uint64_t> flags)
    {
        BCommand command = RS(rdhelper::RSCmdRequestSession);
        if (version)
            command.SetParamU32(1, *version);
        if (flags)
            command.SetParamUInt64(2, *flags);
        return command;
    }
    static BCommand Discover()
    {
        BCommand command = RS(rdhelper::RSCmdDiscoverModules);
        command.AddParamVector(1, std::vector<uint32_t>{kSendFile}, U32Element);
        return command;
    }
    static BCommand AccessControls(const RCAccessControl& record)
    {
        BCommand command = RS(rdhelper::RSCmdSendAccessControls);
        rdclientbase::RSCommandAccessControlHelper::ApplyAccessControlToRSCommand(record, command);
        return command;
    }
    static BCommand AccessControls(RCAccessControl::AccessControlType type) { return AccessControls(RCAccessControl(type)); }
    // The remote-support commands the session sent, in order, and forgets them.
    std::vector<BCommand> TakeSent()
    {
        std::vector<BCommand> taken;
        std::vector<rdtest::FakeInterProcess::Sent> kept;
        for (auto& sent : link->sent) {
            if (sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassRemoteSupport)
                taken.push_back(sent.command);
            else
                kept.push_back(sent);
        }
        link->sent = std::move(kept);
        return taken;
    }
    static std::vector<uint32_t> Types(const std::vector<BCommand>& commands)
    {
        std::vector<uint32_t> types;
        for (const auto& command : commands)
            types.push_back(command.GetType());
        return types;
    }
    std::shared_ptr<rdremotesupport::RSModule> SendFileModule() const
    {
        return session->GetServerModuleManager()->GetModule(kSendFile);
    }

    rdplatform::ScopedManualClock clock;
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    const ParticipantIdentifier own = ParticipantIdentifier::FromClientAndSession(601, kSession);
    const ParticipantIdentifier partner = ParticipantIdentifier::FromClientAndSession(602, kSession);
    std::shared_ptr<rdshared::CConnectParam> params = std::make_shared<rdshared::CConnectParam>();
    std::shared_ptr<rdshared::CPseudoSocket> socket = rdshared::CPseudoSocket::GetOrCreate(kSession);
    std::shared_ptr<CSessionIncomingRemoteSupport> session;
    boost::signals2::scoped_connection setupEvents;
    std::vector<std::wstring> setupTexts;
};

TEST_F(CSessionIncomingRemoteSupportTest, TheAnswerNegotiatesVersionFlagsAndSupportKind)
{
    struct Case {
        uint32_t version;
        uint64_t flags;
        uint32_t negotiatedVersion;
        uint64_t negotiatedFlags;
        std::optional<uint32_t> supportKind;
    };
    const std::vector<Case> cases{
        // A version-1 partner: its flags as they are, no version-2 bit.
        {1, 1, 1, 1, std::nullopt},
        // A newer partner is answered with version 2 and gets the version-2 bit.
        {5, 0, 2, 2, std::nullopt},
        // Nothing above the low five bits survives.
        {2, 0xFFFFFFFFFFFFFFE1ull, 2, 3, std::nullopt},
        // The support kind is sent when asked for: the full version's is 3.
        {2, 16, 2, 18, 3u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Create();
        PartnerSubscribesToControl();
        TakeSent();
        Partner(RequestSession(c.version, c.flags));
        const auto sent = TakeSent();
        ASSERT_EQ(Types(sent), (std::vector<uint32_t>{rdhelper::RSCmdRequestSessionResponse}));
        const BCommand& answer = sent[0];
        EXPECT_EQ(answer.GetParamU32(1).value, 2u);
        EXPECT_EQ(answer.GetParamU32(3).value, c.negotiatedVersion);
        EXPECT_EQ(answer.GetParamUInt64(2).value, c.negotiatedFlags);
        EXPECT_EQ(answer.GetParamU32(CRemoteSupportSession::kParamStreamId).value, kControlId);
        EXPECT_EQ(answer.GetParamU32(4).length != 0, c.supportKind.has_value());
        if (c.supportKind)
            EXPECT_EQ(answer.GetParamU32(4).value, *c.supportKind);
        EXPECT_EQ(session->GetNegotiatedFlags(), c.negotiatedFlags);
        EXPECT_EQ(session->GetNegotiatedVersion(), c.negotiatedVersion);
        session->End();
        RSModuleManager_Server::removeInstance(kSession);
    }
}

TEST_F(CSessionIncomingRemoteSupportTest, AnAnswerBeforeTheSubscriptionWaitsAndGoesOutOnceWithoutTheStreamId)
{
    Create();
    Partner(RequestSession(1, 0));
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_TRUE(session->IsResponseDeferred());
    // What is sent meanwhile waits in the stream's cache.
    Partner(Discover());
    EXPECT_TRUE(TakeSent().empty());

    PartnerSubscribesToControl();
    const auto sent = TakeSent();
    // The cached commands in their order with the stream ID, then the stored answer as it was.
    ASSERT_EQ(Types(sent), (std::vector<uint32_t>{rdhelper::RSCmdDiscoverModulesResponse, rdhelper::RSCmdDeviceInfo,
                                                  rdhelper::RSCmdSetupComplete,
                                                  rdhelper::RSCmdRequestSessionResponse}));
    for (std::size_t i = 0; i + 1 < sent.size(); ++i)
        EXPECT_EQ(sent[i].GetParamU32(CRemoteSupportSession::kParamStreamId).value, kControlId);
    EXPECT_FALSE(sent.back().HasParam(CRemoteSupportSession::kParamStreamId));
    EXPECT_FALSE(session->IsResponseDeferred());

    // A second subscription report sends nothing again.
    PartnerSubscribesToControl();
    EXPECT_TRUE(TakeSent().empty());
}

TEST_F(CSessionIncomingRemoteSupportTest, AVersionOnePartnerGetsItsModulesOnDiscoveryAndRunsAfterSetupComplete)
{
    Create();
    PartnerSubscribesToControl();
    Partner(RequestSession(1, 0));
    Partner(Discover());
    EXPECT_TRUE(SendFileModule()) << "a version-1 partner's modules are made on discovery";
    EXPECT_EQ(Types(TakeSent()),
              (std::vector<uint32_t>{rdhelper::RSCmdRequestSessionResponse, rdhelper::RSCmdDiscoverModulesResponse,
                                     rdhelper::RSCmdDeviceInfo, rdhelper::RSCmdSetupComplete}));
    // Access controls mean nothing to a version-1 session.
    Partner(AccessControls(RCAccessControl::DenyAccess));
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(session->GetEffectiveAccessControl().getType(), RCAccessControl::FullAccess);

    Partner(RS(rdhelper::RSCmdSetupCompleteResponse));
    EXPECT_EQ(session->getState(), State::Running);
    ASSERT_EQ(setupTexts.size(), 1u);
    EXPECT_NE(setupTexts[0].find(L"is connected to this computer."), std::wstring::npos);

    // Two types with one flags element: refused, nothing answered, the module untouched.
    BCommand uneven = RS(rdhelper::RSCmdSubscribeModules);
    uneven.AddParamVector(1, std::vector<uint32_t>{kSendFile, 1}, U32Element);
    uneven.AddParamVector(2, std::vector<uint64_t>{1},
                          [](uint64_t value) { return BCommand::SerializeInteger64(int64_t(value)); });
    TakeSent();
    Partner(uneven);
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(SendFileModule()->GetRunState(), rdremotesupport::ModuleRunState::Undefined);

    // The module subscription reaches the module manager.
    BCommand subscribe = RS(rdhelper::RSCmdSubscribeModules);
    subscribe.AddParamVector(1, std::vector<uint32_t>{kSendFile}, U32Element);
    subscribe.AddParamVector(2, std::vector<uint64_t>{1},
                             [](uint64_t value) { return BCommand::SerializeInteger64(int64_t(value)); });
    Partner(subscribe);
    EXPECT_EQ(Types(TakeSent()), (std::vector<uint32_t>{rdhelper::RSCmdSubscribeModulesResponse}));
    EXPECT_EQ(SendFileModule()->GetRunState(), rdremotesupport::ModuleRunState::Initialized);
}

TEST_F(CSessionIncomingRemoteSupportTest, AccessControlsAreExchangedAndTheStricterRecordRules)
{
    Create();
    PartnerSubscribesToControl();
    Partner(RequestSession(2, 0));
    // Before the exchange the session's own record is in force, not Full Access by default.
    EXPECT_EQ(session->GetEffectiveAccessControl().getType(), RCAccessControl::FullAccess);
    Partner(Discover());
    EXPECT_FALSE(SendFileModule()) << "a version-2 partner's modules wait for the access controls";
    EXPECT_EQ(Types(TakeSent()),
              (std::vector<uint32_t>{rdhelper::RSCmdRequestSessionResponse, rdhelper::RSCmdDiscoverModulesResponse,
                                     rdhelper::RSCmdDeviceInfo}));

    // The partner wants to be asked before it shares files: the effective record takes that.
    // (The partner's sharing of its files is this side's receiving of them.)
    RCAccessControl asks(RCAccessControl::ConfirmAll);
    asks.setType(RCAccessControl::Custom);
    asks.setShareMyFiles(RCAccessControl::AfterConfirmation);
    Partner(AccessControls(asks));
    RCAccessControl received(RCAccessControl::Undefined);
    rdclientbase::RSCommandAccessControlHelper::ApplyAccessControlFromRSCommand(received, AccessControls(asks));
    const RCAccessControl effective = session->GetEffectiveAccessControl();
    EXPECT_EQ(effective.getType(), RCAccessControl::Custom);
    EXPECT_TRUE(effective == RCAccessControl::MostRestrictive(RCAccessControl(RCAccessControl::FullAccess), received));
    EXPECT_TRUE(session->GetPartnerAccessControl() == received);
    EXPECT_EQ(effective.getRemoteControl(), asks.getRemoteControl());
    EXPECT_EQ(effective.getShareFilesWithMe(), RCAccessControl::AfterConfirmation);
    EXPECT_FALSE(SendFileModule()) << "a module the stricter record does not allow is not made";
    const auto sent = TakeSent();
    ASSERT_EQ(Types(sent), (std::vector<uint32_t>{rdhelper::RSCmdSendAccessControls, rdhelper::RSCmdSetupComplete}));
    RCAccessControl answered(RCAccessControl::Undefined);
    EXPECT_EQ(rdclientbase::RSCommandAccessControlHelper::ApplyAccessControlFromRSCommand(answered, sent[0]),
              RCAccessControl::FullAccess);

    // A second record cannot loosen the first.
    Partner(AccessControls(RCAccessControl::FullAccess));
    EXPECT_TRUE(session->GetEffectiveAccessControl() == effective);
    EXPECT_TRUE(TakeSent().empty());
}

TEST_F(CSessionIncomingRemoteSupportTest, TheOwnRecordIsTheOneLoadedForTheSession)
{
    params->AccessControl = RCAccessControl(RCAccessControl::DenyAccess);
    Create();
    EXPECT_EQ(session->GetEffectiveAccessControl().getType(), RCAccessControl::DenyAccess);
    PartnerSubscribesToControl();
    Partner(RequestSession(1, 0));
    Partner(Discover());
    EXPECT_FALSE(SendFileModule());
}

TEST_F(CSessionIncomingRemoteSupportTest, ConfirmationQuestionsFollowTheLocalSetting)
{
    struct Case {
        RCAccessControl::AccessControlType local;
        std::optional<rdshared::IMessageBox::MessageBoxButton> user;
        bool granted;
    };
    const std::vector<Case> cases{
        {RCAccessControl::FullAccess, std::nullopt, true},
        {RCAccessControl::ConfirmAll, rdshared::IMessageBox::DefaultButton, true},
        {RCAccessControl::ConfirmAll, rdshared::IMessageBox::AlternateButton, false},
        {RCAccessControl::ConfirmAll, rdshared::IMessageBox::NoButton, false},
        {RCAccessControl::DenyAccess, std::nullopt, false},
    };
    ASSERT_EQ(RCAccessControl(RCAccessControl::ConfirmAll).getAllowPartnerViewDesktop(),
              RCAccessControl::AfterConfirmation);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.local << " " << (c.user ? int(*c.user) : -2));
        LocalAccess(c.local);
        params->AccessControl = RCAccessControl(RCAccessControl::FullAccess);
        Create();
        PartnerSubscribesToControl();
        std::shared_ptr<AnsweredBox> box;
        session->SetConfirmationBoxMaker([&] { return box = std::make_shared<AnsweredBox>(); });
        TakeSent();

        BCommand ask = RS(rdhelper::RSCmdAskConfirmation);
        ask.SetParamU32(1, CSessionIncomingRemoteSupport::kConfirmViewDesktop);
        ask.SetParamBuffer(CSessionIncomingRemoteSupport::kParamSender, partner.ToBuffer());
        Partner(ask);
        EXPECT_EQ(bool(box), c.user.has_value()) << "only the setting that asks shows a box";
        if (box) {
            EXPECT_TRUE(TakeSent().empty()) << "the answer waits for the user";
            // The box names who asks, takes no key meant for another window, and Escape refuses.
            EXPECT_EQ(box->title.rfind(L"Remote control request from ", 0), 0u) << rdhelper::WStringToUtf8(box->title);
            EXPECT_NE(box->title.find(L"602"), std::wstring::npos) << rdhelper::WStringToUtf8(box->title);
            EXPECT_EQ(box->focus, rdshared::IMessageBox::NoButton);
            EXPECT_EQ(box->cancel, rdshared::IMessageBox::AlternateButton);
            ASSERT_TRUE(box->pending);
            box->pending(*c.user, false);
        }
        const auto sent = TakeSent();
        ASSERT_EQ(Types(sent), (std::vector<uint32_t>{rdhelper::RSCmdAskConfirmationResponse}));
        EXPECT_EQ(sent[0].GetParamU32(1).value, CSessionIncomingRemoteSupport::kConfirmViewDesktop);
        EXPECT_EQ(sent[0].GetParamU8(2).value, c.granted ? 1 : 0);
        EXPECT_EQ(sent[0].GetParamU32(3).length != 0, !c.granted);
        // A grant writes the connection's record; a refusal leaves it alone.
        EXPECT_EQ(params->AccessControl.getType() == RCAccessControl::Custom, c.granted);
        session->End();
        RSModuleManager_Server::removeInstance(kSession);
    }
}

TEST_F(CSessionIncomingRemoteSupportTest, OneQuestionIsOpenAtATimeAndTheSessionsEndClosesIt)
{
    LocalAccess(RCAccessControl::ConfirmAll);
    Create();
    PartnerSubscribesToControl();
    std::vector<std::shared_ptr<AnsweredBox>> boxes;
    session->SetConfirmationBoxMaker([&] { return boxes.emplace_back(std::make_shared<AnsweredBox>()); });
    const auto ask = [&] {
        BCommand question = RS(rdhelper::RSCmdAskConfirmation);
        question.SetParamU32(1, CSessionIncomingRemoteSupport::kConfirmViewDesktop);
        Partner(question);
    };
    // The grant byte of each answer sent since the last look.
    const auto answers = [&] {
        std::vector<int> granted;
        for (const auto& sent : TakeSent())
            if (sent.GetType() == rdhelper::RSCmdAskConfirmationResponse)
                granted.push_back(sent.GetParamU8(2).value);
        return granted;
    };
    TakeSent();

    // While a box is open, further questions are refused at once.
    ask();
    ask();
    ask();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(answers(), (std::vector<int>{0, 0}));
    boxes[0]->pending(rdshared::IMessageBox::DefaultButton, false);
    EXPECT_EQ(answers(), (std::vector<int>{1}));
    // Once answered, the next question asks again.
    ask();
    ASSERT_EQ(boxes.size(), 2u);

    // Past Running nobody is asked: the partner's teardown leaves the session Ending.
    Partner(RequestSession(1, 0));
    Partner(Discover());
    Partner(RS(rdhelper::RSCmdSetupCompleteResponse));
    Partner(RS(rdhelper::RSCmdSessionTeardown));
    ASSERT_EQ(session->getState(), State::Ending);
    TakeSent();
    ask();
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(answers(), (std::vector<int>{0}));

    // The end closes the open box; its late answer goes nowhere.
    session->End();
    EXPECT_EQ(boxes[0]->closes, 0);
    EXPECT_EQ(boxes[1]->closes, 1);
    boxes[1]->pending(rdshared::IMessageBox::DefaultButton, false);
    EXPECT_TRUE(answers().empty());
}

TEST_F(CSessionIncomingRemoteSupportTest, APartnersRepeatedRequestsWriteALimitedCountOfLines)
{
    rdtest::LogCapture log;
    Create();
    PartnerSubscribesToControl();
    Partner(RequestSession(1, 0));
    TakeSent();
    BCommand other = RS(rdhelper::RSCmdAskConfirmation);
    other.SetParamU32(1, 5);
    for (int i = 0; i < 100; ++i) {
        Partner(other);
        Partner(Discover());
    }
    // Every request is still answered.
    std::map<uint32_t, int> sent;
    for (const auto type : Types(TakeSent()))
        ++sent[type];
    EXPECT_EQ(sent[rdhelper::RSCmdAskConfirmationResponse], 100);
    EXPECT_EQ(sent[rdhelper::RSCmdDiscoverModulesResponse], 100);
    const auto lines = log.Lines();
    EXPECT_GE(rdtest::CountContaining(lines, "SendBCommand: "), 3) << "each answer's type is still logged";
    EXPECT_LE(rdtest::CountContaining(lines, "SendBCommand: "), 20);
}

TEST_F(CSessionIncomingRemoteSupportTest, OtherQuestionsAreRefused)
{
    Create();
    PartnerSubscribesToControl();
    TakeSent();
    BCommand other = RS(rdhelper::RSCmdAskConfirmation);
    other.SetParamU32(1, 5);
    Partner(other);
    Partner(RS(rdhelper::RSCmdAskConfirmation));
    const auto sent = TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].GetParamU32(1).value, 5u);
    EXPECT_EQ(sent[1].GetParamU32(1).value, 0xFFFFFFFFu);
    for (const auto& answer : sent) {
        EXPECT_EQ(answer.GetParamU8(2).value, 0);
        EXPECT_EQ(answer.GetParamU32(3).value, 1u);
    }
}

TEST_F(CSessionIncomingRemoteSupportTest, BadSetupInputOnlyLogsAndChangesNothing)
{
    rdtest::LogCapture log;
    Create();
    PartnerSubscribesToControl();
    TakeSent();
    // No version, no flags: no answer, nothing negotiated.
    Partner(RequestSession(std::nullopt, 0));
    Partner(RequestSession(2, std::nullopt));
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(session->GetNegotiatedFlags(), 0u);

    Partner(RequestSession(1, 0));
    TakeSent();
    // A second request cannot change what was negotiated.
    Partner(RequestSession(2, 16));
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(session->GetNegotiatedFlags(), 0u);
    // Setup complete answered before it was sent, an answer nothing asked for, a foreign stream,
    // a module command in Setup.
    Partner(RS(rdhelper::RSCmdSetupCompleteResponse));
    Partner(RS(rdhelper::RSCmdSessionTeardownResponse));
    BCommand foreign = RS(rdhelper::RSCmdSessionTeardown);
    foreign.SetParamU32(CRemoteSupportSession::kParamStreamId, 4242);
    Partner(foreign);
    Partner(RS(rdhelper::RSCmdMonitorData));
    EXPECT_EQ(session->getState(), State::Setup);
    EXPECT_TRUE(setupTexts.empty());
    // A discovery list whose element length runs past the parameter: no answer, nothing found.
    BCommand overrun = RS(rdhelper::RSCmdDiscoverModules);
    const uint8_t bytes[] = {0xFF, 0, 0, 0, 16, 0, 0, 0};
    overrun.SetParam(1, bytes, sizeof bytes);
    Partner(overrun);
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_FALSE(session->AreModulesDiscovered());
    // An unknown module type is answered with no common module, and makes none.
    BCommand unknown = RS(rdhelper::RSCmdDiscoverModules);
    unknown.AddParamVector(1, std::vector<uint32_t>{99}, U32Element);
    Partner(unknown);
    EXPECT_FALSE(SendFileModule());
    EXPECT_EQ(session->getState(), State::Setup);

    // In Running, set-up commands are dropped.
    Partner(RS(rdhelper::RSCmdSetupCompleteResponse));
    ASSERT_EQ(session->getState(), State::Running);
    TakeSent();
    Partner(RequestSession(2, 16));
    Partner(RS(rdhelper::RSCmdSetupCompleteResponse));
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(session->GetNegotiatedVersion(), 1u);
    EXPECT_EQ(setupTexts.size(), 1u);
    EXPECT_GE(rdtest::CountContaining(log.Lines(), "set-up command"), 1);
}

TEST_F(CSessionIncomingRemoteSupportTest, WithoutAnySetupTheWatchdogEndsTheSessionAndItsManager)
{
    Create();
    PartnerSubscribesToControl();
    Partner(RequestSession(1, 0));
    clock.Advance(10000);
    rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
    EXPECT_EQ(session->getState(), State::Ended);
    EXPECT_FALSE(RSModuleManager_Server::FindForSession(kSession));
}

// ---- registry ------------------------------------------------------------------------------

class RegistryTest : public CSessionIncomingRemoteSupportTest {};

TEST_F(RegistryTest, OneSessionPerSocketFoundByItsSocketId)
{
    const auto registry = RemoteSupportSessionManager::CreateForTest(nullptr);
    EXPECT_FALSE(registry->FindSession(RemoteSupportSessionManager::kFirstSession));
    Create();
    EXPECT_TRUE(registry->AddSession(session));
    EXPECT_TRUE(registry->AddSession(session));
    EXPECT_EQ(registry->FindSession(kSession), session);
    EXPECT_EQ(registry->FindSession(RemoteSupportSessionManager::kFirstSession), session);
    EXPECT_FALSE(registry->FindSession(kSession + 1));

    // Another session on the same socket is refused.
    const auto second =
        std::make_shared<CSessionIncomingRemoteSupport>(params, std::make_shared<rdgui::RSModuleServerFactory>());
    second->SetSocket(socket);
    EXPECT_FALSE(registry->AddSession(second));
    EXPECT_EQ(registry->GetSessionCount(), 1u);

    registry->RemoveSession(session);
    EXPECT_FALSE(registry->FindSession(kSession));
    registry->RemoveSession(session);
    EXPECT_EQ(registry->GetSessionCount(), 0u);
}

TEST_F(RegistryTest, ASocketWithASessionGetsNoSecondOneUntilTheFirstEnds)
{
    const auto registry = RemoteSupportSessionManager::getInstance();
    Create();
    PartnerSubscribesToControl();
    EXPECT_EQ(registry->FindSession(kSession), session) << "the session lists itself";
    const auto manager = session->GetServerModuleManager();

    EXPECT_FALSE(
        CSessionIncomingRemoteSupport::Create(socket, params, std::make_shared<rdgui::RSModuleServerFactory>()));
    EXPECT_EQ(manager->GetSession(), session);
    EXPECT_EQ(registry->FindSession(kSession), session);
    // The socket's commands reach the first session alone: one answer, and no second watchdog
    // that ends the shared module manager.
    TakeSent();
    Partner(RequestSession(1, 0));
    EXPECT_EQ(Types(TakeSent()), (std::vector<uint32_t>{rdhelper::RSCmdRequestSessionResponse}));
    Partner(Discover());
    Partner(RS(rdhelper::RSCmdSetupCompleteResponse));
    ASSERT_EQ(session->getState(), State::Running);
    clock.Advance(10000);
    rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
    EXPECT_EQ(session->getState(), State::Running);
    EXPECT_EQ(RSModuleManager_Server::FindForSession(kSession), manager);

    // Its end frees the socket for the next.
    session->End();
    EXPECT_FALSE(registry->FindSession(kSession));
    RSModuleManager_Server::removeInstance(kSession);
    Create();
    EXPECT_EQ(registry->FindSession(kSession), session);
}

TEST_F(RegistryTest, MeetingCommandsReachTheSessionsParticipantManager)
{
    const auto table = rdremotesupport::IpcRemoteSupportSessionCommandHandler::GetHandledCommands();
    ASSERT_EQ(table.size(), 1u);
    const auto& types = table.at(6).begin()->second;
    EXPECT_EQ(types.size(), 17u);
    EXPECT_FALSE(types.count(12));

    const auto registry = RemoteSupportSessionManager::CreateForTest(nullptr);
    EXPECT_FALSE(registry->GetIpcHandler()) << "only the GUI's link gets a handler";
    const auto handler = std::make_shared<rdremotesupport::IpcRemoteSupportSessionCommandHandler>(registry);
    Create();
    registry->AddSession(session);

    std::vector<uint32_t> registered;
    const boost::signals2::scoped_connection seen = params->ParticipantManager->ConnectStreamRegistered(
        [&](const rdhelper::DataStream& stream) { registered.push_back(stream.streamId); });
    const auto meeting = [](uint8_t type, uint32_t sessionId) {
        auto command = std::make_shared<BCommand>(type, BCommand::ClassMeeting);
        command->SetParamU32(rdshared::CParticipantManager::kParamError, 0);
        command->SetParamU32(rdshared::CPseudoSocket::ParamSessionID, sessionId);
        return command;
    };
    auto stream = meeting(rdshared::CParticipantManager::MeetingRegisterStream, kSession + 1);
    stream->SetParamBuffer(1, partner.ToBuffer());
    stream->SetParamU32(3, 5014);
    stream->SetParamU32(100, kControl);
    EXPECT_FALSE(handler->ProcessIpcCommand(meeting(rdshared::CParticipantManager::MeetingSynchronisationComplete,
                                                    kSession + 1)))
        << "no session of that ID";
    EXPECT_FALSE(handler->ProcessIpcCommand(stream));
    EXPECT_TRUE(handler->ProcessIpcCommand(
        meeting(rdshared::CParticipantManager::MeetingSynchronisationComplete, kSession)));
    stream->SetParamU32(rdshared::CPseudoSocket::ParamSessionID, kSession);
    EXPECT_TRUE(handler->ProcessIpcCommand(stream));
    EXPECT_EQ(registered, (std::vector<uint32_t>{5014}));
    registry->RemoveSession(session);
}

} // namespace
} // namespace csessionincomingremotesupporttest
