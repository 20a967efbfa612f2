// The legacy data accumulator of one session record, fed payloads as its receiver hands them on:
// the greeting made from the first 12 bytes, one byte stream per send class (inflated or plain)
// that keeps its partial command between payloads, the partner's identifier on commands without
// one, and the routing of the rebuilt commands by their class.
#include "network/LegacyDataAccumulator.h"

#include "core/BCommand.h"
#include "core/CStreamData.h"
#include "network/CCommandReceiver.h"
#include "network/RDCommandReceiver.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/RSCommandReceiver.h"
#include "network/SessionMembers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace legacyaccumulatortest {
namespace {

using rdhelper::BCommand;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPlain = 128;
constexpr uint32_t kCompressed = 136;

Bytes Serialized(const BCommand& command)
{
    const auto bytes = command.Serialize();
    return Bytes(bytes.begin(), bytes.end());
}

Bytes Deflated(const Bytes& plain)
{
    rdhelper::CStreamData stream(rdhelper::CStreamData::ModeDeflate, 2);
    stream.Append(plain.data(), uint32_t(plain.size()), true);
    Bytes out(stream.GetLength());
    stream.Read(out.data(), uint32_t(out.size()));
    return out;
}

// A 6-byte parameter 1 and no class: 13 bytes in all.
BCommand Small(uint8_t type, const std::string& six = "abcdef")
{
    BCommand command(type);
    command.SetParam(1, six.data(), int32_t(six.size()));
    return command;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const Bytes kGreeting = {'R', 'D', 'V', ' ', '1', '5', '.', '0', '.', '9', 0, 1};

class LegacyDataAccumulatorTest : public ::testing::Test {
protected:
    LegacyDataAccumulatorTest()
    {
        session->DialledPartnerID = 4711;
        session->RouterText = L"router";
        const auto take = [this](const char* receiver) {
            return [this, receiver](BCommand& command) {
                delivered.push_back(command);
                receivers.emplace_back(receiver);
                return true;
            };
        };
        session->RDCommandReceiverMember->FilterSignal.connect(take("partner"));
        session->RSCommandReceiverMember->FilterSignal.connect(take("remote support"));
    }

    rdnetwork::LegacyDataAccumulator& accumulator() { return session->LegacyDataCmdReceiverMember->GetAccumulator(); }
    void Add(const Bytes& bytes, uint32_t sendClass)
    {
        ASSERT_TRUE(accumulator().AddData(bytes.data(), uint32_t(bytes.size()), false, sendClass));
    }
    void Add(const Bytes& bytes, size_t from, size_t to, uint32_t sendClass)
    {
        Add(Bytes(bytes.begin() + long(from), bytes.begin() + long(to)), sendClass);
    }
    std::vector<unsigned> DeliveredTypes() const
    {
        std::vector<unsigned> types;
        for (const BCommand& command : delivered)
            types.push_back(command.GetType());
        return types;
    }

    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> session = registry.CreateSession(0);
    std::vector<BCommand> delivered;
    std::vector<std::string> receivers;
};

TEST_F(LegacyDataAccumulatorTest, TheFirstTwelveBytesBecomeTheGreetingAcrossChunks)
{
    const Bytes stream = Concat({kGreeting, Serialized(Small(9))});
    ASSERT_EQ(stream.size(), 25u);
    Add(stream, 0, 5, kPlain);
    EXPECT_TRUE(delivered.empty());
    Add(stream, 5, 25, kPlain);
    ASSERT_EQ(DeliveredTypes(), (std::vector<unsigned>{53, 9})) << "the greeting first, then the 13 bytes after it";

    const BCommand& greeting = delivered[0];
    EXPECT_EQ(greeting.GetParam(1), (rdhelper::ByteArrayTuple{12, std::shared_ptr<uint8_t[]>(new uint8_t[12]{
                                                                       'R', 'D', 'V', ' ', '1', '5', '.', '0', '.',
                                                                       '9', 0, 1})}));
    EXPECT_EQ(greeting.GetParamU32(BCommand::ParamSessionId).value, session->RDSessionID);
    EXPECT_EQ(greeting.GetParamString(2).value, L"router");
    EXPECT_EQ(greeting.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSession);
    EXPECT_EQ(delivered[1].GetParam(1), Small(9).GetParam(1));
}

TEST_F(LegacyDataAccumulatorTest, AChunkOfExactlyTheGreetingYieldsOnlyTheGreeting)
{
    Add(kGreeting, kPlain);
    EXPECT_EQ(DeliveredTypes(), std::vector<unsigned>{53});
    Add(Serialized(Small(9)), kPlain);
    EXPECT_EQ(DeliveredTypes(), (std::vector<unsigned>{53, 9})) << "later bytes are commands, however few";
}

TEST_F(LegacyDataAccumulatorTest, EachSendClassKeepsItsOwnPartialCommand)
{
    Add(kGreeting, kPlain);
    const Bytes deflated = Deflated(Serialized(Small(10, "packed")));
    const Bytes plain = Serialized(Small(11, "plain!"));
    Add(deflated, 0, deflated.size() / 2, kCompressed);
    Add(plain, 0, 4, kPlain);
    Add(deflated, deflated.size() / 2, deflated.size(), kCompressed);
    EXPECT_EQ(DeliveredTypes(), (std::vector<unsigned>{53, 10}));
    Add(plain, 4, plain.size(), kPlain);
    ASSERT_EQ(DeliveredTypes(), (std::vector<unsigned>{53, 10, 11}));
    EXPECT_EQ(delivered[1].GetParam(1), Small(10, "packed").GetParam(1)) << "inflated";
    EXPECT_EQ(delivered[2].GetParam(1), Small(11, "plain!").GetParam(1));

    // Bytes of a plain class are not inflated: a compressed class would refuse these.
    Add(Serialized(Small(12)), 130);
    EXPECT_EQ(DeliveredTypes().back(), 12u);
}

TEST_F(LegacyDataAccumulatorTest, EveryCommandGetsThePartnersParticipant)
{
    Add(kGreeting, kPlain);
    BCommand own = Small(20);
    const rdhelper::ParticipantIdentifier someone(77, 88);
    own.SetParticipantId(someone);
    Add(Concat({Serialized(own), Serialized(Small(21))}), kPlain);
    ASSERT_EQ(delivered.size(), 3u);
    const auto partner = rdhelper::ParticipantIdentifier::FromClientAndSession(4711, session->RDSessionID);
    EXPECT_EQ(delivered[0].GetParticipantId(), partner) << "the greeting";
    EXPECT_EQ(delivered[1].GetParticipantId(), partner) << "the partner's own 248 names nobody else";
    EXPECT_EQ(delivered[2].GetParticipantId(), partner);

    // An incoming partner's information names the dialled ID only once the session is handed
    // over: what it sent before is stamped with the ID its connection named, as what it sends later.
    session->DialledPartnerID = 0;
    session->PartnerID = 4712;
    Add(Serialized(Small(22)), kPlain);
    session->DialledPartnerID = 4712;
    Add(Serialized(Small(23)), kPlain);
    ASSERT_EQ(delivered.size(), 5u);
    EXPECT_EQ(delivered[3].GetParticipantId(), rdhelper::ParticipantIdentifier::FromClientAndSession(4712, session->RDSessionID));
    EXPECT_EQ(delivered[4].GetParticipantId(), delivered[3].GetParticipantId());
}

TEST_F(LegacyDataAccumulatorTest, CommandsAreRoutedByTheirClass)
{
    Add(kGreeting, kPlain);
    const auto withClass = [](uint8_t type, std::optional<uint8_t> commandClass) {
        BCommand command(type);
        if (commandClass)
            command.SetParamU8(BCommand::ParamCommandClass, *commandClass);
        return Serialized(command);
    };
    Add(Concat({withClass(30, BCommand::ClassRemoteSupport), withClass(31, BCommand::ClassMeeting),
                withClass(32, BCommand::ClassSessionControl), withClass(33, std::nullopt), withClass(34, 0)}),
        kPlain);
    ASSERT_EQ(DeliveredTypes(), (std::vector<unsigned>{53, 30, 33, 34})) << "classes 6 and 2 are dropped";
    EXPECT_EQ(receivers, (std::vector<std::string>{"partner", "remote support", "partner", "partner"}));
    EXPECT_EQ(delivered[1].GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassRemoteSupport);
    EXPECT_EQ(delivered[2].GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSession);
    EXPECT_EQ(delivered[3].GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSession);
}

} // namespace
} // namespace legacyaccumulatortest
