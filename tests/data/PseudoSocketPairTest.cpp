#include "support/PseudoSocketPair.h"

#include "core/BCommand.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace pseudosocketpairtest {
namespace {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdtest::PseudoSocketPair;
using Side = PseudoSocketPair::Side;

constexpr uint32_t kPrivateStreamType = 24;
constexpr uint32_t kSendClass = rdshared::CPseudoSocket::SendClassSession;
constexpr uint8_t kChunksType = 63;
constexpr uint8_t kParamNumber = 1;

struct RegistrationAnswer {
    uint32_t result = 99;
    BCommand answer;
};

// Registers the side's private stream to its partner and waits for the answer.
std::optional<RegistrationAnswer> RegisterPrivateStream(PseudoSocketPair& pair, Side side,
                                                        std::optional<ParticipantIdentifier> target = {})
{
    auto answer = std::make_shared<std::optional<RegistrationAnswer>>();
    auto lock = std::make_shared<std::mutex>();
    pair[side].manager->RegisterNewStream(
        kPrivateStreamType,
        [answer, lock](const BCommand& command, rdclientbase::ECallbackResult result) {
            std::lock_guard guard(*lock);
            *answer = RegistrationAnswer{result, command};
        },
        64, false, 2, false, true, 1, target.value_or(pair[PseudoSocketPair::Other(side)].participant));
    if (!pair.WaitUntilIdle())
        return std::nullopt;
    std::lock_guard guard(*lock);
    return *answer;
}

uint32_t StreamOf(PseudoSocketPair& pair, Side side)
{
    const auto answer = RegisterPrivateStream(pair, side);
    return answer ? answer->answer.GetParamU32(3).value : 0;
}

bool SendPacket(PseudoSocketPair& pair, Side side, uint32_t stream, uint32_t number)
{
    BCommand packet(kChunksType, rdhelper::StreamId{stream});
    packet.SetParamU32(kParamNumber, number);
    return pair[side].socket->Send(packet, kSendClass, 1, {}, 0);
}

// Everything the side's socket holds once the pair has delivered all it can.
std::vector<std::shared_ptr<BCommand>> Received(PseudoSocketPair& pair, Side side)
{
    EXPECT_TRUE(pair.WaitUntilIdle());
    std::vector<std::shared_ptr<BCommand>> received;
    std::shared_ptr<BCommand> command;
    while (pair[side].socket->Receive(command, false) == rdshared::CGeneralSocket::Received)
        received.push_back(std::move(command));
    return received;
}

std::vector<uint32_t> Numbers(const std::vector<std::shared_ptr<BCommand>>& commands)
{
    std::vector<uint32_t> numbers;
    for (const auto& command : commands)
        numbers.push_back(command->GetParamU32(kParamNumber).value);
    return numbers;
}

TEST(PseudoSocketPair, CommandArrivesAtThePartnerStampedAsTheNetworkSideStampsIt)
{
    PseudoSocketPair pair;
    const uint32_t stream = StreamOf(pair, PseudoSocketPair::A);
    ASSERT_NE(stream, 0u);

    BCommand packet(kChunksType, rdhelper::StreamId{stream});
    packet.SetParamU32(kParamNumber, 7);
    // A stamp the sender made up must not survive the trip.
    packet.SetParticipantId(ParticipantIdentifier(1, 1));
    ASSERT_TRUE(pair[PseudoSocketPair::A].socket->Send(packet, kSendClass, 1, {}, 0));
    BCommand toPartner(kChunksType, pair[PseudoSocketPair::B].participant);
    toPartner.SetParamU32(kParamNumber, 8);
    ASSERT_TRUE(pair[PseudoSocketPair::A].socket->Send(toPartner, kSendClass, 1, {}, 0));

    const auto received = Received(pair, PseudoSocketPair::B);
    ASSERT_EQ(received.size(), 2u);
    for (const auto& command : received) {
        EXPECT_EQ(command->GetType(), kChunksType);
        EXPECT_EQ(command->GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSession);
        EXPECT_EQ(command->GetParticipantId(), pair[PseudoSocketPair::A].participant);
        EXPECT_EQ(command->GetParamU32(BCommand::ParamSessionId).value, pair[PseudoSocketPair::B].sessionId);
        EXPECT_FALSE(command->HasParam(BCommand::ParamSendClass));
        EXPECT_FALSE(command->HasParam(BCommand::ParamStreamSelector));
        EXPECT_FALSE(command->HasParam(BCommand::ParamTargetParticipant));
    }
    EXPECT_EQ(Numbers(received), (std::vector<uint32_t>{7, 8}));
    EXPECT_EQ(received[0]->GetParamU32(BCommand::ParamStreamId).value, stream);
    // The private stream the network side keeps to the partner on its own.
    EXPECT_NE(received[1]->GetParamU32(BCommand::ParamStreamId).value, 0u);
    EXPECT_TRUE(Received(pair, PseudoSocketPair::A).empty());
    EXPECT_EQ(pair.PacketsDelivered(PseudoSocketPair::B), 2u);
}

TEST(PseudoSocketPair, PacketOnAStreamTheSenderDoesNotOwnReachesNobody)
{
    PseudoSocketPair pair;
    const uint32_t streamOfB = StreamOf(pair, PseudoSocketPair::B);
    ASSERT_NE(streamOfB, 0u);
    ASSERT_TRUE(SendPacket(pair, PseudoSocketPair::A, streamOfB, 1));
    ASSERT_TRUE(SendPacket(pair, PseudoSocketPair::A, 0, 2));
    EXPECT_TRUE(Received(pair, PseudoSocketPair::B).empty());
    EXPECT_EQ(pair.Unroutable(PseudoSocketPair::A).size(), 2u);
}

TEST(PseudoSocketPair, PrivateStreamRegisteredOnEachSideGetsItsOwnId)
{
    PseudoSocketPair pair;
    const auto a = RegisterPrivateStream(pair, PseudoSocketPair::A);
    const auto b = RegisterPrivateStream(pair, PseudoSocketPair::B);
    ASSERT_TRUE(a && b);
    for (const auto& [side, answer] : {std::pair{PseudoSocketPair::A, *a}, std::pair{PseudoSocketPair::B, *b}}) {
        SCOPED_TRACE(int(side));
        EXPECT_EQ(answer.result, rdclientbase::CallbackAnswered);
        EXPECT_TRUE(answer.answer.HasParam(3));
        EXPECT_EQ(answer.answer.GetParamU32(4).value, 0u);
        EXPECT_TRUE(pair.OwnsStream(side, answer.answer.GetParamU32(3).value));
        // The registration went out as the participant manager builds it.
        const auto sent = pair.MeetingCommands(side);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].GetParamU32(100).value, kPrivateStreamType);
        EXPECT_EQ(ParticipantIdentifier::FromBuffer(sent[0].GetParam(2)),
                  pair[PseudoSocketPair::Other(side)].participant);
    }
    EXPECT_NE(a->answer.GetParamU32(3).value, b->answer.GetParamU32(3).value);

    // Removing the stream ends it: what is sent on it afterwards reaches nobody.
    const uint32_t stream = a->answer.GetParamU32(3).value;
    BCommand remove(2, BCommand::ClassMeeting);
    remove.SetParamU32(4, 0);
    remove.SetParamU32(3, stream);
    ASSERT_TRUE(pair[PseudoSocketPair::A].socket->Send(remove, kSendClass, 1, {}, 0));
    EXPECT_FALSE(pair.OwnsStream(PseudoSocketPair::A, stream));
    ASSERT_TRUE(SendPacket(pair, PseudoSocketPair::A, stream, 1));
    EXPECT_TRUE(Received(pair, PseudoSocketPair::B).empty());
}

TEST(PseudoSocketPair, RegistrationCanBeRefusedTimedOutOrAnsweredWithoutAStream)
{
    PseudoSocketPair pair;
    const auto stranger = RegisterPrivateStream(pair, PseudoSocketPair::A, ParticipantIdentifier(5, 5));
    ASSERT_TRUE(stranger);
    EXPECT_EQ(stranger->result, rdclientbase::CallbackAnswered);
    EXPECT_NE(stranger->answer.GetParamU32(4).value, 0u);
    EXPECT_FALSE(stranger->answer.HasParam(3));

    pair.SetRegistration(PseudoSocketPair::A, PseudoSocketPair::Registration::TimeOut);
    const auto timedOut = RegisterPrivateStream(pair, PseudoSocketPair::A);
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(timedOut->result, rdclientbase::CallbackTimedOut);

    pair.SetRegistration(PseudoSocketPair::A, PseudoSocketPair::Registration::WithoutStreamId);
    const auto withoutId = RegisterPrivateStream(pair, PseudoSocketPair::A);
    ASSERT_TRUE(withoutId);
    EXPECT_EQ(withoutId->result, rdclientbase::CallbackAnswered);
    EXPECT_FALSE(withoutId->answer.HasParam(3));
}

TEST(PseudoSocketPair, ChosenPacketIsDroppedDelayedOrReordered)
{
    struct Case {
        const char* name;
        void (*rule)(PseudoSocketPair&, uint64_t& held);
        std::vector<uint32_t> beforeRelease;
        std::vector<uint32_t> afterRelease;
    };
    static const auto even = +[](const BCommand& command) { return command.GetParamU32(kParamNumber).value % 2 == 0; };
    const Case cases[] = {
        {"drop the 2nd", [](PseudoSocketPair& p, uint64_t&) { p.Drop(PseudoSocketPair::A, {}, 2); }, {1, 3, 4, 5}, {}},
        {"delay the 2nd", [](PseudoSocketPair& p, uint64_t& held) { held = p.Delay(PseudoSocketPair::A, {}, 2); },
         {1, 3, 4, 5}, {2}},
        {"reorder the 2nd", [](PseudoSocketPair& p, uint64_t&) { p.Reorder(PseudoSocketPair::A, {}, 2); },
         {1, 3, 2, 4, 5}, {}},
        {"drop the 2nd even one", [](PseudoSocketPair& p, uint64_t&) { p.Drop(PseudoSocketPair::A, even, 2); },
         {1, 2, 3, 5}, {}},
        {"drop the 1st, reorder the 3rd",
         [](PseudoSocketPair& p, uint64_t&) {
             p.Drop(PseudoSocketPair::A, {}, 1);
             p.Reorder(PseudoSocketPair::A, {}, 3);
         },
         {2, 4, 3, 5}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PseudoSocketPair pair;
        const uint32_t stream = StreamOf(pair, PseudoSocketPair::A);
        ASSERT_NE(stream, 0u);
        uint64_t held = 0;
        c.rule(pair, held);
        for (uint32_t number = 1; number <= 5; ++number)
            ASSERT_TRUE(SendPacket(pair, PseudoSocketPair::A, stream, number));
        EXPECT_EQ(Numbers(Received(pair, PseudoSocketPair::B)), c.beforeRelease);
        if (held != 0)
            EXPECT_TRUE(pair.Release(held));
        EXPECT_EQ(Numbers(Received(pair, PseudoSocketPair::B)), c.afterRelease);
        EXPECT_EQ(pair.PacketsSent(PseudoSocketPair::A), 5u);
    }
}

// Receivers answer from inside their delivery, as the data transceiver's do: the answer is queued,
// not run inside the partner's send.
TEST(PseudoSocketPair, AnswerSentFromAReceiveHandlerArrives)
{
    PseudoSocketPair pair;
    const uint32_t streamOfA = StreamOf(pair, PseudoSocketPair::A);
    const uint32_t streamOfB = StreamOf(pair, PseudoSocketPair::B);
    ASSERT_NE(streamOfA, 0u);
    ASSERT_NE(streamOfB, 0u);
    const auto connection = pair[PseudoSocketPair::B].socket->ConnectReceiveHandler(
        [&pair, streamOfB](const std::shared_ptr<BCommand>& command) {
            return SendPacket(pair, PseudoSocketPair::B, streamOfB, command->GetParamU32(kParamNumber).value + 100);
        },
        {});
    ASSERT_TRUE(SendPacket(pair, PseudoSocketPair::A, streamOfA, 1));
    ASSERT_TRUE(rdtest::Eventually([&] { return pair.PacketsDelivered(PseudoSocketPair::A) == 1; }));
    EXPECT_EQ(Numbers(Received(pair, PseudoSocketPair::A)), std::vector<uint32_t>{101});
    connection.disconnect();
}

} // namespace
} // namespace pseudosocketpairtest
