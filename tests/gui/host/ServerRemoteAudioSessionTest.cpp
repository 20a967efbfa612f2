// The incoming session's sound sender end to end inside one process: the session makes the
// sender on activation, registers its control stream through the participant manager, sends the
// init command only to a subscriber of its own stream, carries data commands once the data stream
// is registered, keeps its control stream in a meeting only while this side presents, and stops on
// request. The capture source is the tone of the media tests.
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/ServerRemoteAudioSession.h"

#include "core/BCommand.h"
#include "ipc/InterProcessBase.h"
#include "media/RemoteAudioTestSource.h"
#include "media/remoteaudio/CRemoteAudioCaptureProcessor.h"
#include "media/remoteaudio/RemoteAudioCommands.h"
#include "media/remoteaudio/RemoteAudioMonitorSource.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/MeetingCommands.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace serverremoteaudiosessiontest {
namespace {

using rdgui::CServerThreadInfo;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;

const ParticipantIdentifier kOwn(70, 1);
const ParticipantIdentifier kPartner(71, 2);
const ParticipantIdentifier kThird(72, 3);

// An IPC link that records what is sent, from any thread, with its reply callback.
class RecordingLink : public rdinterprocessbase::InterProcessBase {
public:
    struct Sent {
        BCommand command;
        ReplyCallback reply;
    };
    RecordingLink() : InterProcessBase(ProcessTypeGUI, {}) {}

    uint32_t SendCommand(BCommand& command, uint32_t, ReplyCallback callback, uint32_t, bool) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.push_back({command, std::move(callback)});
        return uint32_t(m_sent.size());
    }
    uint32_t GetDestinationMask(bool) const override { return AllProcessTypes & ~ProcessTypeGUI; }

    // The commands of a type (and class), in order.
    std::vector<Sent> OfType(uint8_t type, uint8_t commandClass) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Sent> found;
        for (const auto& sent : m_sent)
            if (sent.command.GetType() == type && sent.command.GetParamU8(BCommand::ParamCommandClass).value == commandClass)
                found.push_back(sent);
        return found;
    }
    std::optional<Sent> Registration(uint32_t streamType) const
    {
        for (const auto& sent : OfType(1, BCommand::ClassMeeting))
            if (sent.command.GetParamU32(100).value == streamType)
                return sent;
        return std::nullopt;
    }

protected:
    void EventConnectFailed() override {}
    void EventReadFailed() override {}
    void TerminateProcess() override {}

private:
    mutable std::mutex m_mutex;
    std::vector<Sent> m_sent;
};

std::shared_ptr<BCommand> RegistrationAnswer(uint32_t streamId)
{
    auto answer = std::make_shared<BCommand>(1, BCommand::ClassMeeting);
    answer->SetParamBuffer(1, kOwn.ToBuffer());
    answer->SetParamU32(4, 0);
    answer->SetParamU32(3, streamId);
    return answer;
}

class ServerRemoteAudioSessionTest : public testing::Test {
protected:
    ServerRemoteAudioSessionTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
    }
    ~ServerRemoteAudioSessionTest() override
    {
        if (session)
            session->StopRemoteAudio();
        session.reset();
        if (const auto socket = rdshared::CPseudoSocket::Find(70))
            socket->Close(false);
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    // The first Info comes from `firstInfo`; `partnerId` is the client ID the service established.
    void MakeSession(uint32_t mode, ParticipantIdentifier firstInfo = kPartner, uint32_t partnerId = 0)
    {
        auto params = std::make_shared<CConnectParam>();
        params->SessionID = 70;
        params->PartnerID = partnerId;
        params->SetConnectionMode(mode);
        session = CServerThreadInfo::CreateForSocketNumber(params, 70);
        session->SetRemoteAudioProcessorFactory([this] {
            auto processor = rdmultimedia::CRemoteAudioCaptureProcessor::Create(23);
            processor->SetSourceFactory([this](const rdmultimedia::AudioFormat&) { return tone; });
            return processor;
        });
        manager = session->GetParticipantManager();
        manager->SetMyParticipantIdentifier(kOwn);
        manager->MarkFullSynchronisationStarted();
        manager->Received_MeetingCommand(rdtest::meeting::Complete());
        // The partner's first Info, as the network side names its sender.
        auto info = std::make_shared<BCommand>(1, BCommand::ClassSession);
        info->SetParticipantId(firstInfo);
        session->Received_Info(info);
    }
    void Meeting(const std::shared_ptr<BCommand>& command) { manager->Received_MeetingCommand(command); }

    rdtest::LogCapture log;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
    std::shared_ptr<rdtest::RemoteAudioToneSource> tone = std::make_shared<rdtest::RemoteAudioToneSource>();
    std::shared_ptr<CServerThreadInfo> session;
    std::shared_ptr<rdshared::CParticipantManager> manager;
};

TEST_F(ServerRemoteAudioSessionTest, ActivationRegistersStreamsAndOnlyOwnStreamSubscribersGetInitAndData)
{
    // The partner's first Info starts the sender: the desktop process takes the display parameters.
    MakeSession(CServerThreadInfo::kModeRemoteControl);
    EXPECT_TRUE(session->IsRemoteAudioActive());

    // The control stream is asked for through the participant manager and answered.
    const auto control = link->Registration(rdmultimedia::RemoteAudioCommands::kStreamTypeControl);
    ASSERT_TRUE(control && control->reply);
    control->reply(RegistrationAnswer(5), 0);
    EXPECT_EQ(session->RemoteAudioSender()->GetControlStreamId(), 5u);
    Meeting(rdtest::meeting::RegisterStream(kOwn, 5, rdmultimedia::RemoteAudioCommands::kStreamTypeControl));

    // Someone else's stream of the same type does not make its subscriber a listener of ours.
    Meeting(rdtest::meeting::RegisterStream(kThird, 9, rdmultimedia::RemoteAudioCommands::kStreamTypeControl));
    Meeting(rdtest::meeting::Subscription(9, kPartner, true));
    EXPECT_TRUE(link->OfType(rdmultimedia::RemoteAudioCommands::kTypeInit, BCommand::ClassSession).empty());

    // Nor does a third participant's subscription to ours: only the partner may hear this computer.
    Meeting(rdtest::meeting::Subscription(5, kThird, true));
    EXPECT_TRUE(link->OfType(rdmultimedia::RemoteAudioCommands::kTypeInit, BCommand::ClassSession).empty());

    Meeting(rdtest::meeting::Subscription(5, kPartner, true));
    const auto inits = link->OfType(rdmultimedia::RemoteAudioCommands::kTypeInit, BCommand::ClassSession);
    ASSERT_EQ(inits.size(), 1u);
    const auto target = inits[0].command.GetParam(BCommand::ParamTargetParticipant);
    EXPECT_EQ(ParticipantIdentifier::FromBytes(target.begin(), target.length), kPartner);

    // The listener starts the thread; its first block asks for the data stream.
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return link->Registration(rdmultimedia::RemoteAudioCommands::kStreamTypeData).has_value(); }));
    const auto data = link->Registration(rdmultimedia::RemoteAudioCommands::kStreamTypeData);
    ASSERT_TRUE(data->reply);
    // The sound's stream is the partner's own, subscribed for it: the network side lets no other
    // participant subscribe to it. The control stream carries no sound and stays everyone's.
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(data->command.GetParam(2)), kPartner);
    EXPECT_EQ(data->command.GetParamU8(104).value, 1);
    EXPECT_EQ(data->command.GetParamU8(102).value, 1);
    EXPECT_FALSE(control->command.HasParam(104));
    data->reply(RegistrationAnswer(6), 0);
    Meeting(rdtest::meeting::RegisterStream(kOwn, 6, rdmultimedia::RemoteAudioCommands::kStreamTypeData));
    Meeting(rdtest::meeting::Subscription(6, kPartner, true));
    ASSERT_TRUE(rdtest::Eventually([&] {
        const auto sent = link->OfType(rdmultimedia::RemoteAudioCommands::kTypeData, BCommand::ClassSession);
        return !sent.empty() && sent.back().reply;
    }));
    const auto first = link->OfType(rdmultimedia::RemoteAudioCommands::kTypeData, BCommand::ClassSession).front();
    EXPECT_EQ(first.command.GetParamU32(BCommand::ParamStreamId).value, 6u);

    // Off: the control stream is removed, the sender is stopped and nothing more is sent.
    session->StopRemoteAudio();
    EXPECT_FALSE(session->IsRemoteAudioActive());
    // Both streams go: the data stream with the thread's end, then the control stream.
    std::vector<uint32_t> removed;
    for (const auto& sent : link->OfType(2, BCommand::ClassMeeting))
        removed.push_back(sent.command.GetParamU32(3).value);
    EXPECT_EQ(removed, (std::vector<uint32_t>{6, 5}));
}

// In a meeting anyone may send its Info first: the sound goes only to the participant with the
// client ID that the service established for the session.
TEST_F(ServerRemoteAudioSessionTest, InAMeetingAThirdParticipantsEarlyInfoDoesNotMakeItTheListener)
{
    namespace RemoteAudioCommands = rdmultimedia::RemoteAudioCommands;
    settings->SetValue(rdshared::UserSettingsKeys::Current_Session_State, int32_t(1), true, rdhelper::ChangedByUser);
    MakeSession(CServerThreadInfo::kModeMeeting, kThird, uint32_t(kPartner.GetHigh()));
    Meeting(rdtest::meeting::Participant(kThird, 0, L"third"));
    Meeting(rdtest::meeting::Participant(kPartner, 0, L"partner"));
    session->ActivateRemoteAudio();
    const auto control = link->Registration(RemoteAudioCommands::kStreamTypeControl);
    ASSERT_TRUE(control && control->reply);
    control->reply(RegistrationAnswer(5), 0);
    Meeting(rdtest::meeting::RegisterStream(kOwn, 5, RemoteAudioCommands::kStreamTypeControl));

    Meeting(rdtest::meeting::Subscription(5, kThird, true));
    EXPECT_TRUE(link->OfType(RemoteAudioCommands::kTypeInit, BCommand::ClassSession).empty());
    Meeting(rdtest::meeting::Subscription(5, kPartner, true));
    const auto inits = link->OfType(RemoteAudioCommands::kTypeInit, BCommand::ClassSession);
    ASSERT_EQ(inits.size(), 1u);
    const auto target = inits[0].command.GetParam(BCommand::ParamTargetParticipant);
    EXPECT_EQ(ParticipantIdentifier::FromBytes(target.begin(), target.length), kPartner);
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return link->Registration(RemoteAudioCommands::kStreamTypeData).has_value(); }));
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(
                  link->Registration(RemoteAudioCommands::kStreamTypeData)->command.GetParam(2)),
              kPartner)
        << "the network side subscribes the data stream for the verified partner only";
}

// A meeting's presentation starts and ends while the sender lives: its control stream is there
// only while this side presents, so that the sound stops with the presentation.
TEST_F(ServerRemoteAudioSessionTest, InAMeetingTheControlStreamFollowsTheSessionStateWhileTheSenderLives)
{
    namespace RemoteAudioCommands = rdmultimedia::RemoteAudioCommands;
    const auto state = [&](int32_t value) {
        settings->SetValue(rdshared::UserSettingsKeys::Current_Session_State, value, true, rdhelper::ChangedByLogic);
    };
    const auto registrations = [&] {
        std::size_t count = 0;
        for (const auto& sent : link->OfType(1, BCommand::ClassMeeting))
            count += sent.command.GetParamU32(100).value == RemoteAudioCommands::kStreamTypeControl;
        return count;
    };
    const auto removed = [&] {
        std::vector<uint32_t> ids;
        for (const auto& sent : link->OfType(2, BCommand::ClassMeeting))
            ids.push_back(sent.command.GetParamU32(3).value);
        return ids;
    };
    MakeSession(CServerThreadInfo::kModeMeeting, kPartner, uint32_t(kPartner.GetHigh()));
    session->ActivateRemoteAudio();
    EXPECT_EQ(registrations(), 0u) << "nothing presented yet";

    state(1);
    ASSERT_EQ(registrations(), 1u);
    link->Registration(RemoteAudioCommands::kStreamTypeControl)->reply(RegistrationAnswer(5), 0);
    state(3);
    EXPECT_EQ(removed(), (std::vector<uint32_t>{5}));
    EXPECT_EQ(session->RemoteAudioSender()->GetControlStreamId(), 0u);
    state(1);
    ASSERT_EQ(registrations(), 2u);
    // The presentation ends before the network side answered: the late stream goes at once.
    state(3);
    link->OfType(1, BCommand::ClassMeeting).back().reply(RegistrationAnswer(7), 0);
    EXPECT_EQ(removed(), (std::vector<uint32_t>{5, 7}));
    EXPECT_EQ(session->RemoteAudioSender()->GetControlStreamId(), 0u);
    state(1);
    EXPECT_EQ(registrations(), 3u);
}

// The partner's first Info and display parameters start the sound only where the partner may view the screen
// without the local user's confirmation, which the desktop process asks for.
TEST_F(ServerRemoteAudioSessionTest, DisplayParametersStartTheSoundOnlyWhereViewingNeedsNoConfirmation)
{
    for (const auto& [type, starts] : {std::pair{rdclientbase::RCAccessControl::FullAccess, true},
                                       {rdclientbase::RCAccessControl::ConfirmAll, false},
                                       {rdclientbase::RCAccessControl::ViewAndShow, false}}) {
        settings->SetValue(rdclientbase::ClientSettingsKeys::kAccessControl_AC_Server_AccessControlType,
                           int32_t(type), true, rdhelper::ChangedByUser);
        MakeSession(CServerThreadInfo::kModeRemoteControl);
        auto display = std::make_shared<BCommand>(CServerThreadInfo::kTypeDisplayParams, BCommand::ClassSession);
        display->SetParticipantId(kPartner);
        for (const uint8_t id : {0, 1, 2})
            display->SetParamU32(id, id == 2 ? 32 : 800);
        session->Received_DisplayParams(display);
        EXPECT_EQ(session->IsRemoteAudioActive(), starts) << int(type);
        session->StopRemoteAudio();
        session.reset();
        if (const auto socket = rdshared::CPseudoSocket::Find(70))
            socket->Close(false);
    }
}

TEST_F(ServerRemoteAudioSessionTest, QualityFollowsTheSessionsModeAndAutoStartOnlyInMeetingsWithTheSetting)
{
    MakeSession(CServerThreadInfo::kModeMeeting);
    session->AutoStartRemoteAudio();
    EXPECT_FALSE(session->IsRemoteAudioActive());
    settings->SetProperty(rdshared::UserSettingsKeys::MultiMedia_RemoteAudioSendEnabled, true, true,
                          rdhelper::ChangedByLogic);
    session->AutoStartRemoteAudio();
    EXPECT_TRUE(session->IsRemoteAudioActive());
    // A meeting starts at best quality (its default quality mode), the top rate; best speed gives
    // the lowest, automatic the start capacity's.
    EXPECT_EQ(session->RemoteAudioSender()->GetQuality(), 125000u);
    rdshared::TQualitySettingsStruct quality = session->GetQualitySettings();
    for (const auto& [mode, rate] : {std::pair<int32_t, uint32_t>{2, 32000}, {1, 125000}, {0, 32000}}) {
        quality.QualityMode = mode;
        session->SetQualitySettings(quality);
        EXPECT_EQ(session->RemoteAudioSender()->GetQuality(), rate) << mode;
    }
}

TEST_F(ServerRemoteAudioSessionTest, TheMonitorIsOpenedOnlyWhileTheUserLetsThisComputersSoundBeSent)
{
    const auto factory = rdmultimedia::RemoteAudioMonitorSource::Factory();
    EXPECT_EQ(factory({48000, 16, 2}), nullptr);
}

} // namespace
} // namespace serverremoteaudiosessiontest
