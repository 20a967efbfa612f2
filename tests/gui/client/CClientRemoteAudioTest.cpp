// The controlling session's remote audio: the toolbar's switch drives the receiver, the partner's
// sound streams reach it, and its init and data commands end in the player.
#include "media/remoteaudio/CRemoteAudioPlayer.h"
#include "media/remoteaudio/CRemoteAudioReceiver.h"
#include "platform/audio/AudioSystemChoice.h"
#include "platform/audio/FakeAudioSystem.h"
#include "session/DataStream.h"
#include "support/ControllingSessionFixture.h"
#include "support/FakeDialogViews.h"

#include <gtest/gtest.h>

namespace client_remote_audio_test {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;

constexpr uint32_t kSessionId = 4242;
const ParticipantIdentifier kPartnerId{kSessionId, 77};

// The session runs against a fake sound system, and its subscription switches are read back from
// the link, so the tests need no sound device.
class ClientRemoteAudioTest : public rdtest::ControllingSessionFixture {
protected:
    ClientRemoteAudioTest() : ControllingSessionFixture(kSessionId, kPartnerId, 25)
    {
        // The fake has to be installed before StartSession, so that the session's audio finds it.
        // The member is built after the base class but before this body, which is why this cannot
        // move into the base's arguments.
        rdplatform::SetProcessAudioSystem(sound);
        auto parameters = std::make_shared<CConnectParam>();
        parameters->SetConnectionMode(CConnectParam::ModeRemoteControl);
        parameters->PartnerID = 123456;
        StartSession(parameters);
    }
    ~ClientRemoteAudioTest() override
    {
        // The session ends while its own fake is still installed; then a fresh one replaces it, so
        // the process-wide choice no longer refers to this test's.
        client.reset();
        rdplatform::SetProcessAudioSystem(std::make_shared<rdplatform::FakeAudioSystem>());
    }
    // The subscription switches sent, as "stream=on".
    std::vector<std::string> Subscriptions() const
    {
        // The list covers everything sent since the link began and is not emptied by reading, so
        // the expected lists in the test grow. Stream 31 switched on reads "31=1", switched off
        // "31=0".
        std::vector<std::string> found;
        for (const auto& sent : link->SentCommands())
            if (sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassMeeting && sent.command.GetType() == 3)
                found.push_back(std::to_string(sent.command.GetParamU32(3).value) + "=" +
                                std::to_string(sent.command.GetParamU8(100).value));
        return found;
    }
    static rdhelper::DataStream Stream(uint32_t type, uint32_t id)
    {
        rdhelper::DataStream stream;
        stream.type = type;
        stream.streamId = id;
        // The streams come from the same participant that the init command below names as its
        // sender.
        stream.source = kPartnerId;
        stream.requiredFeatures = 1;
        return stream;
    }

    std::shared_ptr<rdplatform::FakeAudioSystem> sound = std::make_shared<rdplatform::FakeAudioSystem>();
};

TEST_F(ClientRemoteAudioTest, TheSwitchSubscribesThePartnersSoundAndItsCommandsReachThePlayer)
{
    const auto receiver = client->GetRemoteAudioReceiver();
    ASSERT_NE(receiver, nullptr);
    receiver->OnStreamRegistered(Stream(12, 31));
    receiver->OnStreamRegistered(Stream(11, 32));
    // Registering the streams alone does not turn the sound on; that takes the switch.
    EXPECT_FALSE(client->IsRemoteAudioActive());
    client->ActivateRemoteAudio();
    EXPECT_TRUE(client->IsRemoteAudioActive());
    EXPECT_TRUE(client->GetRemoteAudioActive().Get());
    // Only stream 31, of type 12, is subscribed by the switch. Stream 32, of type 11, follows once
    // the init command has arrived.
    EXPECT_EQ(Subscriptions(), (std::vector<std::string>{"31=1"}));

    auto init = std::make_shared<BCommand>(74, uint8_t(BCommand::ClassSession));
    // Parameters 1 to 5 are all 32-bit numbers. The first pair spells out its type so that the
    // braced list can be deduced.
    for (const auto& [id, value] : {std::pair<uint8_t, uint32_t>{1, 6}, {2, 240}, {3, 2}, {4, 48000}, {5, 23}})
        init->SetParamU32(id, value);
    init->SetParticipantId(kPartnerId);
    client->Received_RDCommand(init);
    const auto player = std::dynamic_pointer_cast<rdmultimedia::CRemoteAudioPlayer>(receiver->GetPlayer());
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->IsOutputRegistered());
    EXPECT_EQ(Subscriptions(), (std::vector<std::string>{"31=1", "32=1"}));

    client->StopRemoteAudio();
    EXPECT_FALSE(client->GetRemoteAudioActive().Get());
    // Stopping ends the subscriptions in the reverse of the order they were made: 32 before 31.
    EXPECT_EQ(Subscriptions(), (std::vector<std::string>{"31=1", "32=1", "32=0", "31=0"}));
}

// Without the remote-audio feature the session has no receiver and the switch explains why, with
// the OK button as the default and the cancel.
class ClientWithoutRemoteAudioTest : public rdtest::ControllingSessionFixture {
protected:
    ClientWithoutRemoteAudioTest() : ControllingSessionFixture(kSessionId, kPartnerId, 25)
    {
        auto parameters = std::make_shared<CConnectParam>();
        parameters->SetConnectionMode(CConnectParam::ModeRemoteControl);
        // The feature bit is cleared before the session starts, because the session is created
        // from these parameters.
        parameters->FeatureBits &= ~CConnectParam::FeatureRemoteAudio;
        StartSession(parameters);
    }
    ~ClientWithoutRemoteAudioTest() override { client.reset(); }
};

TEST_F(ClientWithoutRemoteAudioTest, TheSwitchShowsThatTheFeatureIsNotAvailable)
{
    const rdtest::ScopedDialogViews views;
    EXPECT_EQ(client->GetRemoteAudioReceiver(), nullptr);
    // The answer is queued before the switch is used, since the box is answered as it is shown. It
    // picks OK, not the button for more information.
    views.views->answers.push_back(rdshared::IMessageBox::DefaultButton);
    client->ActivateRemoteAudio();
    EXPECT_FALSE(client->IsRemoteAudioActive());
    ASSERT_EQ(views.views->boxes.size(), 1u);
    const rdtest::ShownBox& box = views.views->boxes[0];
    EXPECT_EQ(box.title, L"IDS_FEATURE_NOT_AVAILABLE");
    EXPECT_EQ(box.message, L"IDS_FEATURE_NOT_AVAILABLE_INFORMATION");
    EXPECT_EQ(box.buttons.at(rdshared::IMessageBox::DefaultButton), L"IDS_OK");
    EXPECT_EQ(box.buttons.at(rdshared::IMessageBox::AlternateButton), L"IDS_MORE_INFORMATION");
    // Cancelling the box counts as OK, so it does not lead to the further information either.
    EXPECT_EQ(box.cancel, rdshared::IMessageBox::DefaultButton);
    EXPECT_TRUE(box.modal);
}

} // namespace client_remote_audio_test
