// The incoming session's partner commands on a session whose socket sends through a recording
// link: display parameters (missing ones clear the members), combined commands (the stream ID and
// the outer sender spread, nesting capped), the session-state notice after Info, the partner's
// access control that can only narrow this side's, user-session requests passed only while remote
// control is allowed, the partner's notices shown as its own words, and the service's commands for
// the session.
#include "gui/host/CServerThreadInfo.h"

#include "core/BCommand.h"
#include "data/DataTransceiverManagerGUI.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/host/WindowsSessionStateManager.h"
#include "gui/host/IFindServerThreadInfo.h"
#include "gui/host/ServerThreadInfoCommandHandler.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/InfoCommandHandlerBase.h"
#include "session/ClientSettingsKeys.h"
#include "session/CommandAccessControlHelpers.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeDialogViews.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MeetingCommands.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace cserverthreadinfocommandstest {
namespace {

using rdclientbase::RCAccessControl;
using rdgui::CServerThreadInfo;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;

constexpr uint32_t kSession = 7311;
constexpr ParticipantIdentifier kPartner(kSession, 5);

// A session that notes the Info commands that reach it (with their stream ID and sender) instead of
// handling them.
class Probe : public CServerThreadInfo {
public:
    explicit Probe(std::shared_ptr<CConnectParam> params) : CServerThreadInfo(std::move(params)) {}
    bool Received_Info(const std::shared_ptr<BCommand>& command) override
    {
        streams.push_back(command->GetParamU32(BCommand::ParamStreamId).value);
        senders.push_back(command->GetParticipantId());
        return true;
    }
    std::vector<uint32_t> streams;
    std::vector<ParticipantIdentifier> senders;
};

std::shared_ptr<BCommand> Partner(uint8_t type)
{
    auto command = std::make_shared<BCommand>(type, BCommand::ClassSession);
    command->SetParticipantId(kPartner);
    return command;
}

std::shared_ptr<BCommand> Combined(const std::vector<std::shared_ptr<BCommand>>& parts)
{
    auto combined = Partner(CServerThreadInfo::kTypeCombinedCommands);
    combined->AddParamVector(CServerThreadInfo::kParamCombinedCommands, parts, [](const std::shared_ptr<BCommand>& part) {
        rdhelper::ByteArrayTuple bytes(part->GetSerializedSize(), std::make_shared<uint8_t[]>(part->GetSerializedSize()));
        part->SerializeInto(bytes.data.get());
        return bytes;
    });
    return combined;
}

std::shared_ptr<BCommand> NestedInfo(int levels)
{
    auto command = Partner(CServerThreadInfo::kTypeInfo);
    for (int i = 0; i < levels; ++i)
        command = Combined({command});
    return command;
}

class ThreadInfoCommandsTest : public testing::Test {
protected:
    ThreadInfoCommandsTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
        rdgui::CMainThreadCall::SetLoop(loop);
        // The lock state comes from the service's events here, not from this machine's logind.
        const auto state = rdshared::WindowsSessionStateManager::getInstance();
        state->SetLoginSessionSource({});
        state->setLocalWindowsSessionInfo(rdshared::WindowsSessionStateManager::EventUnlock);
    }
    ~ThreadInfoCommandsTest() override
    {
        probe.reset();
        for (const uint32_t id : made)
            if (const auto socket = rdshared::CPseudoSocket::Find(id))
                socket->Close(false);
        const auto state = rdshared::WindowsSessionStateManager::getInstance();
        state->setLocalWindowsSessionInfo(rdshared::WindowsSessionStateManager::EventUnlock);
        state->SetLoginSessionSource(&rdplatform::LoginSessionHint::Read);
        rdgui::CMainThreadCall::SetLoop(nullptr);
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    std::shared_ptr<CServerThreadInfo> Make(uint32_t sessionId, uint32_t mode)
    {
        auto params = std::make_shared<CConnectParam>();
        params->SessionID = sessionId;
        params->SetConnectionMode(mode);
        made.push_back(sessionId);
        return CServerThreadInfo::CreateForSocketNumber(params, sessionId);
    }
    std::shared_ptr<Probe> MakeProbe()
    {
        auto params = std::make_shared<CConnectParam>();
        params->SessionID = kSession;
        params->SetConnectionMode(CConnectParam::ModeRemoteControl);
        made.push_back(kSession);
        auto session = std::make_shared<Probe>(params);
        session->SetSocket(rdshared::CPseudoSocket::GetOrCreate(kSession));
        session->InitSession(session);
        return session;
    }
    std::vector<BCommand> Sent(uint8_t commandClass, uint8_t type) const
    {
        std::vector<BCommand> found;
        // The classic transfer's thread answers its commands on the link as well.
        for (const auto& sent : link->SentSoFar())
            if (sent.command.GetType() == type && sent.command.GetParamU8(BCommand::ParamCommandClass).value == commandClass)
                found.push_back(sent.command);
        return found;
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<Probe> probe;
    std::vector<uint32_t> made;
};

} // namespace

TEST_F(ThreadInfoCommandsTest, DisplayParametersWithoutHeightClearAllThreeButStillApplyTheQuality)
{
    rdtest::LogCapture log;
    const auto session = Make(kSession, CConnectParam::ModeRemoteControl);
    auto display = Partner(CServerThreadInfo::kTypeDisplayParams);
    display->SetParamU32(0, 1280);
    display->SetParamU32(1, 800);
    display->SetParamU32(2, 32);
    EXPECT_TRUE(session->Received_DisplayParams(display));
    EXPECT_EQ(session->GetDisplayWidth(), 1280);

    auto partial = Partner(CServerThreadInfo::kTypeDisplayParams);
    partial->SetParamU32(0, 640);
    partial->SetParamU32(2, 16);
    partial->SetParamInt32(16, 2);
    session->Received_RDCommand(partial);
    EXPECT_EQ(session->GetDisplayWidth(), 0);
    EXPECT_EQ(session->GetDisplayHeight(), 0);
    EXPECT_EQ(session->GetDisplayBitsPerPixel(), 0);
    EXPECT_EQ(session->GetQualitySettings().QualityMode, 2);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!!!Received_DisplayParams: Parameter(s) missing or widget not available."), 1);
}

TEST_F(ThreadInfoCommandsTest, CombinedCommandsSpreadTheirStreamAndSenderAndNestOnlySoDeep)
{
    rdtest::LogCapture log;
    probe = MakeProbe();
    auto own = Partner(CServerThreadInfo::kTypeInfo);
    own->SetParamU32(BCommand::ParamStreamId, 9);
    auto plain = Partner(CServerThreadInfo::kTypeInfo);
    probe->Received_RDCommand(Combined({own, plain}));
    EXPECT_EQ(probe->streams, (std::vector<uint32_t>{9, 0})) << "a stream of 0 leaves the inner ones alone";

    probe->streams.clear();
    auto spread = Combined({own, Combined({plain})});
    spread->SetParamU32(BCommand::ParamStreamId, 5);
    probe->Received_RDCommand(spread);
    EXPECT_EQ(probe->streams, (std::vector<uint32_t>{5, 5}));

    probe->streams.clear();
    probe->Received_RDCommand(NestedInfo(CServerThreadInfo::kMaxCombinedDepth));
    EXPECT_EQ(probe->streams.size(), 1u);
    for (int i = 0; i < 3; ++i)
        probe->Received_RDCommand(NestedInfo(CServerThreadInfo::kMaxCombinedDepth + 1 + i * 50));
    EXPECT_EQ(probe->streams.size(), 1u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RDCmdCombinedCommands nested deeper than 4 levels dropped"), 3);

    // A list that cannot be read stops the rest of it.
    auto broken = Combined({plain});
    const uint8_t bad[] = {1, 0, 0, 0, 7, 200, 0, 0, 0};
    broken->SetParam(CServerThreadInfo::kParamCombinedCommands, bad, sizeof bad);
    probe->Received_RDCommand(broken);
    EXPECT_EQ(probe->streams.size(), 1u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RDCmdCombinedCommands, exception when reading vector: "), 1);

    // Each part speaks for the sender the network side named on the outer command, whatever
    // participant its own bytes name; nor does a part of a nameless command keep its own name.
    probe->senders.clear();
    auto forged = Partner(CServerThreadInfo::kTypeInfo);
    forged->SetParticipantId(ParticipantIdentifier(kSession, 99));
    probe->Received_RDCommand(Combined({forged, Combined({forged})}));
    auto nameless = Combined({forged});
    nameless->SetParticipantId(ParticipantIdentifier());
    probe->Received_RDCommand(nameless);
    EXPECT_EQ(probe->senders, (std::vector<ParticipantIdentifier>{kPartner, kPartner, ParticipantIdentifier()}));
}

TEST_F(ThreadInfoCommandsTest, InfoSendsTheSessionStateNoticeWithLockedOnlyWhenLocked)
{
    const auto session = Make(kSession, CConnectParam::ModeRemoteControl);
    session->Received_RDCommand(Partner(CServerThreadInfo::kTypeInfo));
    rdshared::WindowsSessionStateManager::getInstance()->setLocalWindowsSessionInfo(
        rdshared::WindowsSessionStateManager::EventLock);
    session->Received_RDCommand(Partner(CServerThreadInfo::kTypeInfo));
    const auto notices = Sent(BCommand::ClassSession, CServerThreadInfo::kTypeSessionStateNotice);
    ASSERT_EQ(notices.size(), 2u);
    for (const auto& notice : notices) {
        EXPECT_EQ(notice.GetParamU32(BCommand::ParamStreamSelector).value, 2u);
        EXPECT_EQ(notice.GetParamU32(2).value, 1u);
        EXPECT_EQ(notice.GetParamU32(BCommand::ParamSendClass).value, 136u);
    }
    EXPECT_FALSE(notices[0].HasParam(1));
    EXPECT_EQ(notices[1].GetParamU32(1).value, 7u);
    EXPECT_TRUE(session->IsPartnerInfoReceived());
}

// A meeting that this interface hosts answers each participant's first Info with its own, to that
// participant alone; a joiner answers every Info, so a second one of it gets nothing. A meeting
// that the desktop process serves leaves the answer to it.
TEST_F(ThreadInfoCommandsTest, AHostedMeetingAnswersEachParticipantsFirstInfoToItAlone)
{
    constexpr ParticipantIdentifier kOther(kSession, 9);
    const auto info = [](const ParticipantIdentifier& from) {
        auto command = std::make_shared<BCommand>(CServerThreadInfo::kTypeInfo, BCommand::ClassSession);
        command->SetParticipantId(from);
        return command;
    };
    const auto served = Make(kSession, CConnectParam::ModeMeeting);
    served->Received_RDCommand(info(kPartner));
    EXPECT_TRUE(Sent(BCommand::ClassSession, CServerThreadInfo::kTypeInfo).empty());

    served->AnswerParticipantsInfo();
    for (const auto& from : {kPartner, kPartner, kOther, kPartner, ParticipantIdentifier()})
        served->Received_RDCommand(info(from));
    const auto answers = Sent(BCommand::ClassSession, CServerThreadInfo::kTypeInfo);
    ASSERT_EQ(answers.size(), 2u);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].GetParamU32(BCommand::ParamStreamSelector).value, 1u);
        EXPECT_EQ(ParticipantIdentifier::FromBuffer(answers[i].GetParam(BCommand::ParamTargetParticipant)),
                  i == 0 ? kPartner : kOther);
        // The access-control support of this side: without it the joiner would take it for an old
        // version.
        EXPECT_TRUE(answers[i].HasParam(15) && answers[i].HasParam(20)) << i;
    }
}

// An incoming session starts inactive and is active once the partner's Info is handled, already
// for the handlers of the event that announces it (the VoIP channels look again at the waiting
// participants then).
TEST_F(ThreadInfoCommandsTest, TheSessionIsActiveFromThePartnersInfoOnAndSoForItsEvent)
{
    const auto session = Make(kSession, CConnectParam::ModeRemoteControl);
    EXPECT_FALSE(session->IsSessionActive());
    std::vector<bool> activeAtEvent;
    const auto hub = rdshared::CEventHub::GetInstance();
    const boost::signals2::scoped_connection announced = hub->Connect(
        rdshared::EVENT_CLIENT_INFO_RECEIVED,
        [&](rdshared::eEventType, const std::shared_ptr<rdshared::CEventProperties>&) {
            activeAtEvent.push_back(session->IsSessionActive());
        });
    session->Received_RDCommand(Partner(CServerThreadInfo::kTypeInfo));
    EXPECT_EQ(activeAtEvent, std::vector<bool>{true});
    EXPECT_TRUE(session->IsSessionActive());
}

// The controlling partner's version text reaches the log neither as a line of its own nor at its
// length.
TEST_F(ThreadInfoCommandsTest, ThePartnersVersionTextNeverWritesTheLogFile)
{
    rdtest::LogCapture log;
    const auto session = Make(kSession, CConnectParam::ModeRemoteControl);
    auto info = Partner(CServerThreadInfo::kTypeInfo);
    info->SetParamString(rdshared::InfoCommandHandlerBase::ParamVersion,
                         L"15.0\n2014-01-02 10:30:00.000 GUI !!! forged\x1b[2J" + std::wstring(100 * 1024, L'W'));
    session->Received_RDCommand(info);
    const std::string text = log.Text();
    EXPECT_NE(text.find("client version is 15.0 2014-01-02 10:30:00.000 GUI !!! forged"), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find(std::string(CConnectParam::kMaxLogFieldLength, 'W')), std::string::npos);
}

TEST_F(ThreadInfoCommandsTest, PartnersAccessControlCanOnlyNarrowWhatThisSideGrants)
{
    settings->SetProperty(rdshared::UserSettingsKeys::AccessControl_AC_Pres_ChangeDir, false, true, rdhelper::ChangedByLogic);
    const auto session = Make(kSession, CConnectParam::ModeMeeting);
    ASSERT_EQ(session->GetOwnAccessControl().getSwitchSides(), RCAccessControl::Denied);

    // A partner that grants everything does not widen this side's record.
    auto full = Partner(CServerThreadInfo::kTypeAccessControlSettings);
    rdclientbase::RDCommandAccessControlHelper::ApplyAccessControlToRDCommand(RCAccessControl(RCAccessControl::FullAccess), *full);
    session->Received_RDCommand(full);
    EXPECT_EQ(session->GetAccessControl().getSwitchSides(), RCAccessControl::Denied);
    EXPECT_EQ(session->GetAccessControl().getRemoteControl(), session->GetOwnAccessControl().getRemoteControl());

    // One that denies remote control narrows it, and blocks.
    RCAccessControl narrow(RCAccessControl::Custom);
    narrow.setRemoteControl(RCAccessControl::Denied);
    auto restricting = Partner(CServerThreadInfo::kTypeAccessControlSettings);
    rdclientbase::RDCommandAccessControlHelper::ApplyAccessControlToRDCommand(narrow, *restricting);
    session->Received_RDCommand(restricting);
    EXPECT_EQ(session->GetAccessControl().getRemoteControl(), RCAccessControl::Denied);
    EXPECT_TRUE(session->IsRemoteControlBlocked());

    // A record that cannot be read leaves the one in force.
    const RCAccessControl before = session->GetAccessControl();
    session->Received_RDCommand(Partner(CServerThreadInfo::kTypeAccessControlSettings));
    EXPECT_EQ(RCAccessControl::ToString(session->GetAccessControl()), RCAccessControl::ToString(before));
}

TEST_F(ThreadInfoCommandsTest, PartnersAccessControlNeverLiftsABlock)
{
    settings->SetProperty(rdclientbase::ClientSettingsKeys::kACFullAccessOnLoginScreen, true, true,
                          rdhelper::ChangedByLogic);
    const auto session = Make(kSession, CConnectParam::ModeRemoteControl);
    ASSERT_EQ(session->GetOwnAccessControl().getRemoteControl(), RCAccessControl::Allowed);
    const auto partner = [&](RCAccessControl::AccessValue value) {
        RCAccessControl record(RCAccessControl::Custom);
        record.setRemoteControl(value);
        auto command = Partner(CServerThreadInfo::kTypeAccessControlSettings);
        rdclientbase::RDCommandAccessControlHelper::ApplyAccessControlToRDCommand(record, *command);
        session->Received_RDCommand(command);
    };

    // Blocked by this side: neither an empty record nor one that allows everything unblocks.
    session->RequestRemoteControlChange(true, int(kSession));
    session->Received_RDCommand(Partner(CServerThreadInfo::kTypeAccessControlSettings));
    EXPECT_TRUE(session->IsRemoteControlBlocked());
    partner(RCAccessControl::Allowed);
    EXPECT_TRUE(session->IsRemoteControlBlocked());
    session->Received_RDCommand(Partner(28));
    loop->RunPending();
    EXPECT_TRUE(Sent(BCommand::ClassIpcControl, CServerThreadInfo::kTypeUserSessionRequest).empty());

    // Blocked by the partner: its later record that allows again leaves the block until this side lifts it.
    session->RequestRemoteControlChange(false, int(kSession));
    ASSERT_FALSE(session->IsRemoteControlBlocked());
    partner(RCAccessControl::Denied);
    EXPECT_TRUE(session->IsRemoteControlBlocked());
    partner(RCAccessControl::Allowed);
    EXPECT_TRUE(session->IsRemoteControlBlocked());
    session->RequestRemoteControlChange(false, int(kSession));
    EXPECT_FALSE(session->IsRemoteControlBlocked());
}

TEST_F(ThreadInfoCommandsTest, UserSessionRequestsPassOnlyWhileRemoteControlIsAllowed)
{
    settings->SetProperty(rdclientbase::ClientSettingsKeys::kUsernameOfSession, std::wstring(L"ann"), true,
                          rdhelper::ChangedByLogic);
    const auto session = Make(kSession, CConnectParam::ModeRemoteControl);
    session->GetConnectParam()->AccessControl = RCAccessControl(RCAccessControl::FullAccess);
    session->SetRemoteControlBlocked(true);
    session->Received_RDCommand(Partner(28));
    loop->RunPending();
    EXPECT_TRUE(Sent(BCommand::ClassIpcControl, CServerThreadInfo::kTypeUserSessionRequest).empty());

    session->SetRemoteControlBlocked(false);
    for (const uint8_t type : {28, 29, 30})
        session->Received_RDCommand(Partner(type));
    loop->RunPending();
    const auto requests = Sent(BCommand::ClassIpcControl, CServerThreadInfo::kTypeUserSessionRequest);
    ASSERT_EQ(requests.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].GetParamU32(1).value, i + 1);
        EXPECT_EQ(requests[i].GetParamString(6).value, L"ann");
    }
    EXPECT_EQ(link->sent.back().destinationMask, CServerThreadInfo::kDestinationDesktop);
}

TEST_F(ThreadInfoCommandsTest, PartnerNoticesShowItsWordsAsItsOwnAndOnlyAFewAtOnce)
{
    rdtest::ScopedDialogViews views;
    const auto session = Make(kSession, CConnectParam::ModeRemoteControl);
    session->GetConnectParam()->PartnerName = L"Paula\n";
    auto notSupported = Partner(CServerThreadInfo::kTypeFeatureNotice);
    notSupported->SetParamU32(1, 1);
    notSupported->SetParamString(2, L"ignored");
    session->Received_RDCommand(notSupported);
    auto said = Partner(CServerThreadInfo::kTypeFeatureNotice);
    said->SetParamString(2, L"Please restart");
    session->Received_RDCommand(said);
    loop->RunPending();
    ASSERT_EQ(views->boxes.size(), 2u);
    EXPECT_EQ(views->boxes[0].message.find(L"ignored"), std::wstring::npos);
    EXPECT_NE(views->boxes[1].message.find(L"\"Please restart\""), std::wstring::npos);
    EXPECT_EQ(views->boxes[1].message, L"Your partner writes: \"Please restart\"");
    // The standard text is this program's; the partner's words stand under the partner's name.
    EXPECT_EQ(views->boxes[0].title, GetLocalizedWString(L"IDS_RONDELMARK_TITLE"));
    EXPECT_EQ(views->boxes[1].title, L"Paula") << "the name is cleaned";
    for (const rdtest::ShownBox& box : views->boxes)
        EXPECT_EQ(box.focus, rdshared::IMessageBox::NoButton) << "a notice took the keyboard";

    for (int i = 0; i < 10; ++i)
        session->Received_RDCommand(said);
    loop->RunPending();
    EXPECT_EQ(views->boxes.size(), CServerThreadInfo::kMaxOpenFeatureNotices);

    // An answered notice makes room for the next; open ones do not keep the session.
    views->boxes[0].result(rdshared::IMessageBox::DefaultButton, false);
    session->Received_RDCommand(said);
    loop->RunPending();
    EXPECT_EQ(views->boxes.size(), CServerThreadInfo::kMaxOpenFeatureNotices + 1);
    EXPECT_EQ(session.use_count(), 1);
}

TEST_F(ThreadInfoCommandsTest, PresenterDenialsOpenOnlyAFewBoxesAtOnce)
{
    rdtest::ScopedDialogViews views;
    const auto session = Make(kSession, CConnectParam::ModeMeeting);
    session->InitParticipantManager();
    const auto change = [&](bool granted) {
        auto command = std::make_shared<BCommand>(6, BCommand::ClassMeeting);
        command->SetParamU32(4, 0);
        command->SetParamBool(CServerThreadInfo::kParamPresenterGranted, granted);
        session->ProcessIpcCommand(command);
        loop->RunPending();
    };
    change(true);
    EXPECT_TRUE(views->boxes.empty());
    for (int i = 0; i < 50; ++i)
        change(false);
    ASSERT_EQ(views->boxes.size(), CServerThreadInfo::kMaxOpenFeatureNotices);

    views->boxes[0].result(rdshared::IMessageBox::DefaultButton, false);
    change(false);
    EXPECT_EQ(views->boxes.size(), CServerThreadInfo::kMaxOpenFeatureNotices + 1);
    EXPECT_EQ(session.use_count(), 1);
}

TEST_F(ThreadInfoCommandsTest, ServiceCommandsReachTheirSessionThroughTheHandler)
{
    struct Finder : rdgui::IFindServerThreadInfo {
        std::shared_ptr<CServerThreadInfo> FindServerThreadInfo(uint32_t id) override { return id == kSession ? session : nullptr; }
        std::shared_ptr<CServerThreadInfo> session;
    };
    auto finder = std::make_shared<Finder>();
    finder->session = Make(kSession, CConnectParam::ModeRemoteControl);
    const auto handler = rdgui::ServerThreadInfoCommandHandler::Create(finder, nullptr);
    rdinterprocessbase::IpcCommandTable table;
    handler->GetCommandsToRegister(table);
    EXPECT_EQ(table[BCommand::ClassSessionControl][rdgui::ServerThreadInfoCommandHandler::kPriority],
              (std::set<uint8_t>{14, 15, 25, 29}));

    auto state = std::make_shared<BCommand>(CServerThreadInfo::kTypeRemoteControlAllowed, BCommand::ClassSessionControl);
    state->SetParamU32(BCommand::ParamSessionId, kSession);
    state->SetParamBool(1, false);
    EXPECT_TRUE(handler->HandleCommand(state));
    EXPECT_TRUE(finder->session->IsRemoteControlBlocked());
    state->SetParamBool(1, true);
    EXPECT_TRUE(handler->HandleCommand(state));
    EXPECT_FALSE(finder->session->IsRemoteControlBlocked());

    state->SetParamU32(BCommand::ParamSessionId, kSession + 1);
    EXPECT_FALSE(handler->HandleCommand(state));
    finder.reset();
    state->SetParamU32(BCommand::ParamSessionId, kSession);
    EXPECT_FALSE(handler->HandleCommand(state));
}

TEST_F(ThreadInfoCommandsTest, ASecondPresenterHandoverRequestOnlyLogs)
{
    rdtest::LogCapture log;
    const auto session = Make(kSession, CConnectParam::ModeMeeting);
    session->InitParticipantManager();
    constexpr ParticipantIdentifier kNominee(kSession, 8);
    for (const auto& id : {kPartner, kNominee})
        ASSERT_EQ(session->GetParticipantManager()->AddParticipant(*rdtest::meeting::Participant(id, 0, L"P")), 2u);
    const auto request = [](const ParticipantIdentifier& nominee) {
        auto command = std::make_shared<BCommand>(1, BCommand::ClassMeeting);
        command->SetParamBuffer(CServerThreadInfo::kParamPresenterRequester, kPartner.ToBuffer());
        command->SetParamBuffer(CServerThreadInfo::kParamPresenterNominee, nominee.ToBuffer());
        return command;
    };
    // A stranger is nobody to ask: it would hold the nomination for good and refuse the real one.
    session->Received_MeetingRequestPresenterHandover(request(ParticipantIdentifier(kSession + 1, 3)));
    EXPECT_EQ(settings->GetInt64(rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter), 0);
    session->Received_MeetingRequestPresenterHandover(request(kNominee));
    session->Received_MeetingRequestPresenterHandover(request(kNominee));
    const auto questions = Sent(BCommand::ClassSession, CServerThreadInfo::kTypeConfirmationQuestion);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].GetParamU32(1).value, 7u);
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(questions[0].GetParam(BCommand::ParamTargetParticipant)), kNominee);
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(questions[0].GetParam(3)), kPartner);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "while already a participant"), 1);
}

TEST_F(ThreadInfoCommandsTest, UnknownTypesAreLoggedUnlessPartnerCommandsAreIgnored)
{
    rdtest::LogCapture log;
    const auto session = Make(kSession, CConnectParam::ModeRemoteControl);
    // 200 and above are the classic file transfer's, which the manager takes.
    for (const uint8_t type : {150, 200, 2, 35, 63})
        session->Received_RDCommand(Partner(type));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CServerThreadInfo unknown commandtype="), 1);
    // The session has its transceiver manager, which takes the data-transceiver command.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "GetDataTransceiverManagerPtr returned null"), 0);

    session->GetConnectParam()->IgnorePartnerCommands = true;
    session->Received_RDCommand(Partner(151));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CServerThreadInfo unknown commandtype="), 1);
    // What the base takes is still taken.
    auto packet = Partner(44);
    packet->SetParamU32(2, 3);
    session->Received_RDCommand(packet);
    EXPECT_EQ(Sent(BCommand::ClassSession, 45).size(), 1u);
}

TEST_F(ThreadInfoCommandsTest, TransceiverControlNeedsItsValueAndOtherServiceTypesGoToTheBase)
{
    struct Transceiver : rdgui::DataTransceiverManagerGUI {
        void ReceiveControlCommand(const std::shared_ptr<BCommand>&, int32_t value) override { values.push_back(value); }
        std::vector<int32_t> values;
    };
    const auto session = Make(kSession, CConnectParam::ModeRemoteControl);
    auto transceiver = std::make_shared<Transceiver>();
    session->SetDataTransceiverManager(transceiver);
    auto control = std::make_shared<BCommand>(CServerThreadInfo::kTypeTransceiverControl, BCommand::ClassSessionControl);
    EXPECT_TRUE(session->ProcessSessionControlCommand(control));
    control->SetParamBool(1, true);
    EXPECT_TRUE(session->ProcessSessionControlCommand(control));
    EXPECT_EQ(transceiver->values, std::vector<int32_t>{0});
    EXPECT_FALSE(session->ProcessSessionControlCommand(std::make_shared<BCommand>(4, BCommand::ClassSessionControl)));
    EXPECT_FALSE(session->ProcessSessionControlCommand(std::make_shared<BCommand>(15, BCommand::ClassMeeting)));
}

} // namespace cserverthreadinfocommandstest
