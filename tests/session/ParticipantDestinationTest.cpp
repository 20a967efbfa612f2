#include "session/ParticipantDestination.h"

#include "core/CException.h"
#include "session/DataStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace participantdestinationtest {
namespace {

using rdclientbase::GetParticipantSetParam;
using rdclientbase::ParticipantDestination;
using rdclientbase::ParticipantIdentifierSet;
using rdclientbase::SetParticipantSetParam;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

const ParticipantIdentifier kA(1, 5);
const ParticipantIdentifier kB(1, 2);

TEST(ParticipantDestinationTest, KeepsInsertionOrderWithoutDuplicates)
{
    ParticipantDestination destination(ParticipantDestination::KindListedParticipants);
    EXPECT_TRUE(destination.Add(kA));
    EXPECT_TRUE(destination.Add(kB));
    EXPECT_FALSE(destination.Add(kA));
    EXPECT_EQ(destination.GetIdentifiers(), (std::vector<ParticipantIdentifier>{kA, kB}));
    EXPECT_EQ(destination.GetCount(), 2u);
    EXPECT_TRUE(destination.Contains(kB));
    ParticipantDestination copy = destination;
    copy = copy;
    EXPECT_EQ(copy.GetKind(), 3u);
    EXPECT_EQ(copy.GetIdentifiers(), destination.GetIdentifiers());
}

TEST(ParticipantDestinationTest, IdentifierSetsTravelAsOneParameter)
{
    BCommand command;
    SetParticipantSetParam(command, 135, {kA, kB, kA});
    EXPECT_EQ(command.GetParam(135).length, 24u);
    EXPECT_EQ(GetParticipantSetParam(command, 135), (ParticipantIdentifierSet{kA, kB}));

    SetParticipantSetParam(command, 136, {});
    EXPECT_FALSE(command.HasParam(136)) << "an empty set writes no parameter";
    EXPECT_TRUE(GetParticipantSetParam(command, 136).empty());
}

TEST(ParticipantDestinationTest, MalformedIdentifierSetsThrow)
{
    struct Case {
        std::vector<uint8_t> bytes;
        const char* error; // nullptr: read fine
        size_t count;
    };
    const std::vector<uint8_t> one = {8, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0};
    std::vector<uint8_t> twice = one;
    twice.insert(twice.end(), one.begin(), one.end());
    const Case cases[] = {
        {one, nullptr, 1},
        {twice, nullptr, 1},
        {{4, 0, 0, 0, 1, 2, 3, 4}, nullptr, 1}, // not 8 bytes: the invalid identifier
        {std::vector<uint8_t>(one.begin(), one.end() - 1), "length is larger than bytes left in buffer", 0},
        {{0xFF, 0xFF, 0xFF, 0x7F}, "length is larger than bytes left in buffer", 0},
        {{8, 0}, "length could not be read", 0},
    };
    for (const Case& c : cases) {
        BCommand command;
        command.SetParam(145, c.bytes.data(), int32_t(c.bytes.size()));
        if (!c.error) {
            EXPECT_EQ(GetParticipantSetParam(command, 145).size(), c.count) << c.bytes.size() << " bytes";
            continue;
        }
        try {
            GetParticipantSetParam(command, 145);
            ADD_FAILURE() << "no exception for " << c.bytes.size() << " bytes";
        } catch (const rdhelper::CException& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

TEST(ParticipantDestinationTest, StreamRecordsAreValuesSharingTheirMutexWithCopies)
{
    rdhelper::DataStream stream;
    EXPECT_EQ(stream.priority, 128);
    EXPECT_EQ(stream.source, ParticipantIdentifier());
    EXPECT_EQ(stream.streamId, 0u);
    EXPECT_EQ(stream.requiredFeatures, 0u);
    stream.streamId = 12;
    rdhelper::DataStream copy = stream;
    EXPECT_EQ(copy.streamId, 12u);
    EXPECT_EQ(copy.mutex, stream.mutex);
    rdhelper::DataStream other;
    EXPECT_NE(other.mutex, stream.mutex);
    other = stream;
    EXPECT_EQ(other.mutex, stream.mutex);
}

} // namespace
} // namespace participantdestinationtest
