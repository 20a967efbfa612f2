// The controlling session's remote audio: the toolbar's switch drives the receiver, the partner's
// sound streams reach it, and its init and data commands end in the player.
#include "media/remoteaudio/CRemoteAudioPlayer.h"
#include "media/remoteaudio/CRemoteAudioReceiver.h"
#include "platform/audio/AudioSystemChoice.h"
#include "platform/audio/FakeAudioSystem.h"
#include "session/DataStream.h"
#include "support/ControllingSessionFixture.h"

#include <gtest/gtest.h>

namespace client_remote_audio_test {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;

constexpr uint32_t kSessionId = 4242;
const ParticipantIdentifier kPartnerId{kSessionId, 77};

class ClientRemoteAudioTest : public rdtest::ControllingSessionFixture {
protected:
    ClientRemoteAudioTest() : ControllingSessionFixture(kSessionId, kPartnerId, 25)
    {
        rdplatform::SetProcessAudioSystem(sound);
        auto parameters = std::make_shared<CConnectParam>();
        parameters->SetConnectionMode(CConnectParam::ModeRemoteControl);
        parameters->PartnerID = 123456;
        StartSession(parameters);
    }
    ~ClientRemoteAudioTest() override
    {
        client.reset();
        rdplatform::SetProcessAudioSystem(std::make_shared<rdplatform::FakeAudioSystem>());
    }
    // The subscription switches sent, as "stream=on".
    std::vector<std::string> Subscriptions() const
    {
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
    EXPECT_FALSE(client->IsRemoteAudioActive());
    client->ActivateRemoteAudio();
    EXPECT_TRUE(client->IsRemoteAudioActive());
    EXPECT_TRUE(client->GetRemoteAudioActive().Get());
    EXPECT_EQ(Subscriptions(), (std::vector<std::string>{"31=1"}));

    auto init = std::make_shared<BCommand>(74, uint8_t(BCommand::ClassSession));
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
    EXPECT_EQ(Subscriptions(), (std::vector<std::string>{"31=1", "32=1", "32=0", "31=0"}));
}

} // namespace client_remote_audio_test
