// The voice sender of one side carrying a tone from the fake microphone to two of its sessions:
// side A and side C of the tests' three-party pseudo-socket pair are this process's sessions, B
// is the partner that takes both sessions' version-3 streams and hears their data commands.
#include "media/AudioTestRig.h"
#include "media/VoiceSenderRig.h"

#include "core/BCommand.h"
#include "media/VoiceSender.h"
#include "media/voip/VoIPV3Commands.h"
#include "session/CConnectParam.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/SettleMediaPools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace voicesendersessionstest {

using namespace rdmultimedia;
using rdtest::PseudoSocketPair;

class VoiceSenderSessionsTest : public rdtest::AudioTestRig {
protected:
    VoiceSenderSessionsTest()
    {
        for (const auto side : {PseudoSocketPair::A, PseudoSocketPair::B, PseudoSocketPair::C}) {
            pair[side].params->SetConnectionMode(rdshared::CConnectParam::ModeMeeting);
            auto session = std::make_shared<rdtest::VoiceRigSession>(pair[side].params);
            session->SetSocket(pair[side].socket);
            (*sessions)[pair[side].sessionId] = session;
        }
        pair.PublishFileStreams(PseudoSocketPair::Participants::Unlisted);
    }

    // The sender's pool stops on the process's I/O thread once the sender is gone: a few turns of
    // that thread see it stopped before the program ends.
    ~VoiceSenderSessionsTest() override { rdtest::SettleMediaPools(); }

    int SessionOf(PseudoSocketPair::Side side) const { return int(pair[side].sessionId); }

    // The service's word to a sending side: its two V3 streams exist and B takes them.
    void AnnounceStreamsTakenByB(PseudoSocketPair::Side side, uint32_t control, uint32_t data)
    {
        for (const auto& [id, type] : {std::pair{control, 25u}, {data, 26u}}) {
            auto announcement = std::make_shared<rdhelper::BCommand>(1, rdhelper::BCommand::ClassMeeting);
            announcement->SetParamBuffer(1, pair[side].participant.ToBuffer());
            announcement->SetParamU32(3, id);
            announcement->SetParamU32(100, type);
            announcement->SetParamU32(4, 0);
            pair[side].manager->Received_MeetingCommand(announcement);
        }
        for (const uint32_t id : {control, data}) {
            auto notice = std::make_shared<rdhelper::BCommand>(3, rdhelper::BCommand::ClassMeeting);
            notice->SetParamBuffer(1, pair[PseudoSocketPair::B].participant.ToBuffer());
            notice->SetParamU32(3, id);
            notice->SetParamU8(100, 1);
            notice->SetParamU32(4, 0);
            pair[side].manager->Received_MeetingCommand(notice);
        }
    }

    // Data commands B has received so far, counted by the participant that sent them.
    std::map<uint64_t, int> DataCommandsAtB()
    {
        EXPECT_TRUE(pair.WaitUntilIdle());
        std::shared_ptr<rdhelper::BCommand> command;
        while (pair[PseudoSocketPair::B].socket->ReceiveWithin(command, std::chrono::milliseconds(0)) ==
               rdshared::CGeneralSocket::Received)
            if (command && command->GetType() == VoIPV3::kDataCommand)
                ++received[command->GetParticipantId().ToUInt64()];
            else if (command && command->GetType() == VoIPV3::kStopCommand)
                ++stopsAtB[command->GetParticipantId().ToUInt64()];
        return received;
    }

    // The voice sender of sides A and C, on a synchronous factory, its statuses recorded.
    std::shared_ptr<VoiceSender> MakeSender()
    {
        VoiceSender::Options options;
        options.synchronousPipeline = true;
        options.sessionFinder = [sessions = sessions](uint32_t id) -> std::shared_ptr<rdshared::CServerClientBase> {
            const auto found = sessions->find(id);
            return found != sessions->end() ? found->second : nullptr;
        };
        const std::shared_ptr<VoiceSender> sender = VoiceSender::Create(options);
        sender->ConnectActivityStatusObserver(VoiceSender::ActivityStatusSlot([this](VoiceSenderActivityStatus status) {
                                                  std::lock_guard lock(statusLock);
                                                  statuses.push_back(status);
                                              }).track_foreign(alive));
        return sender;
    }

    // 20 ms frames of a 1 kHz tone at a third of full scale into the fake microphone.
    void Speak(int frames)
    {
        std::vector<float> frame(320);
        for (int f = 0; f < frames; ++f) {
            for (float& sample : frame)
                sample = 0.33f * float(std::sin(2 * M_PI * 1000.0 * toneAt++ / 16000.0));
            system->InjectCapture(frame);
        }
    }

    void WaitForStatus(VoiceSenderActivityStatus status)
    {
        ASSERT_TRUE(rdtest::Eventually([&] {
            std::lock_guard lock(statusLock);
            return !statuses.empty() && statuses.back() == status;
        }));
    }

    PseudoSocketPair pair{0x7A0001, 0x7A0002, 0x7A0003};
    std::shared_ptr<std::map<uint32_t, std::shared_ptr<rdtest::VoiceRigSession>>> sessions =
        std::make_shared<std::map<uint32_t, std::shared_ptr<rdtest::VoiceRigSession>>>();
    std::map<uint64_t, int> received;
    std::map<uint64_t, int> stopsAtB;
    uint32_t toneAt = 0;
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    std::mutex statusLock;
    std::vector<VoiceSenderActivityStatus> statuses;
};

TEST_F(VoiceSenderSessionsTest, ATonePickedUpByTheMicrophoneReachesBothSessionsPartnerAsDataCommands)
{
    const std::shared_ptr<VoiceSender> sender = MakeSender();

    // B's subscriptions to A's streams overtake the answer to A's data-stream registration, as
    // they may when the service's word and its answer travel on different threads; C's fall
    // where the threads put them.
    const uint64_t heldAnswer = pair.DelayAnswer(PseudoSocketPair::A, [](const rdhelper::BCommand& command) {
        return command.GetType() == 1 && command.GetParamU32(100).value == 26;
    });
    sender->AddSession(SessionOf(PseudoSocketPair::A));
    sender->AddSession(SessionOf(PseudoSocketPair::C));
    const auto announce = [&](PseudoSocketPair::Side side) {
        AnnounceStreamsTakenByB(side, pair.StreamOfType(side, 25), pair.StreamOfType(side, 26));
    };
    for (const auto side : {PseudoSocketPair::A, PseudoSocketPair::C}) {
        ASSERT_TRUE(rdtest::Eventually([&] {
            return pair.StreamOfType(side, 25) != 0 && pair.StreamOfType(side, 26) != 0;
        }));
        announce(side);
    }
    ASSERT_TRUE(pair.Release(heldAnswer));
    sender->StartTransmission(SessionOf(PseudoSocketPair::A));
    sender->StartTransmission(SessionOf(PseudoSocketPair::C));
    WaitForStatus(VoiceSenderActivity::Transmitting);

    // A 1 kHz tone at a third of full scale, 20 ms at a time as the sound server would give it,
    // until both partners' sessions have carried a good stretch of it.
    const uint64_t fromA = pair[PseudoSocketPair::A].participant.ToUInt64();
    const uint64_t fromC = pair[PseudoSocketPair::C].participant.ToUInt64();
    ASSERT_TRUE(rdtest::Eventually([&] {
        Speak(10);
        const auto counts = DataCommandsAtB();
        const auto count = [&](uint64_t from) { return counts.count(from) ? counts.at(from) : 0; };
        return count(fromA) >= 25 && count(fromC) >= 25;
    })) << testing::PrintToString(received);

    sender->StopTransmission(SessionOf(PseudoSocketPair::A));
    WaitForStatus(VoiceSenderActivity::Idle);
}

// B takes A's version-3 streams while A's talk runs: A's version-3 channel is taken up in the
// middle of the talk and must still carry the talk's end to B.
TEST_F(VoiceSenderSessionsTest, AChannelTakenUpDuringATalkCarriesItsEnd)
{
    rdtest::LogCapture log;
    const std::shared_ptr<VoiceSender> sender = MakeSender();
    sender->AddSession(SessionOf(PseudoSocketPair::A));
    ASSERT_TRUE(rdtest::Eventually([&] {
        return pair.StreamOfType(PseudoSocketPair::A, 25) != 0 && pair.StreamOfType(PseudoSocketPair::A, 26) != 0;
    }));
    sender->StartTransmission(SessionOf(PseudoSocketPair::A));
    WaitForStatus(VoiceSenderActivity::Transmitting);
    // The talk has begun once the sender's shutting pipe passed the gate's start on.
    ASSERT_TRUE(rdtest::Eventually([&] {
        Speak(5);
        return log.Text().find("Shutting Pipe change sender status to 1 while is shut = 0") != std::string::npos;
    }));
    AnnounceStreamsTakenByB(PseudoSocketPair::A, pair.StreamOfType(PseudoSocketPair::A, 25),
                            pair.StreamOfType(PseudoSocketPair::A, 26));
    const uint64_t fromA = pair[PseudoSocketPair::A].participant.ToUInt64();
    ASSERT_TRUE(rdtest::Eventually([&] {
        Speak(5);
        const auto counts = DataCommandsAtB();
        return counts.count(fromA) && counts.at(fromA) >= 10;
    }));
    sender->StopTransmission(SessionOf(PseudoSocketPair::A));
    WaitForStatus(VoiceSenderActivity::Idle);
    EXPECT_TRUE(rdtest::Eventually([&] {
        DataCommandsAtB();
        return stopsAtB[fromA] == 1;
    })) << stopsAtB[fromA];
}

} // namespace voicesendersessionstest
