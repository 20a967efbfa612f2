// Directed data arriving on one session's command receiver: the header's fields, which local
// session the payload may reach (the receiving one, or another of the same meeting, never any
// other), encrypted payloads with and without a session key, and the limited lines of what is
// dropped. Each record's accumulator is watched through its payload observer.
#include "core/CCommand.h"
#include "core/GenericSessionIdentifier.h"
#include "core/LogRepeatLimiter.h"
#include "crypto/CAESEncryption.h"
#include "network/CCommandReceiver.h"
#include "network/LegacyDataAccumulator.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace directeddatatest {
namespace {

using Bytes = std::vector<uint8_t>;
using rdnetwork::RDSessionInformation;

constexpr uint64_t kOwnID = 1001;
constexpr uint64_t kSameMeetingID = 1002;
constexpr uint64_t kOtherMeetingID = 1003;
constexpr uint64_t kNoMeetingID = 1004;
constexpr uint64_t kUnknownID = 1005;
const wchar_t* const kMeeting = L"m123-456-789";
const wchar_t* const kOtherMeeting = L"m987-654-321";

struct Directed {
    uint16_t headerLength = 16;
    uint8_t encrypted = 0;
    uint8_t sendClass = 128;
    uint64_t remoteSessionID = 0;
    Bytes payload = {'a', 'b', 'c'};
};

Bytes Serialized(const Directed& d)
{
    Bytes bytes = {uint8_t(d.headerLength), uint8_t(d.headerLength >> 8), 0, 0, d.encrypted, d.sendClass, 0, 0};
    for (int i = 0; i < 8; ++i)
        bytes.push_back(uint8_t(d.remoteSessionID >> (8 * i)));
    bytes.insert(bytes.end(), d.payload.begin(), d.payload.end());
    return bytes;
}

rdhelper::CCommand Command(const Bytes& bytes)
{
    return rdhelper::CCommand(rdhelper::CMD_DATA_DIRECTED, bytes.data(), uint32_t(bytes.size()));
}

// What reached each accumulator that saw something: "<class>:<bytes>" by session.
using Seen = std::vector<std::string>;
using Reached = std::map<std::string, Seen>;

const Bytes kKeyMaterial(rdhelper::CAESEncryption::KeyMaterialSize, 0x21);

class DirectedDataTest : public ::testing::Test {
protected:
    DirectedDataTest()
    {
        rdnetwork::RDSessionInformationManager::CreateInstance();
        own = Make("own", kOwnID, kMeeting);
        sameMeeting = Make("same meeting", kSameMeetingID, kMeeting);
        otherMeeting = Make("other meeting", kOtherMeetingID, kOtherMeeting);
        noMeeting = Make("no meeting", kNoMeetingID, nullptr);
    }
    ~DirectedDataTest() override { rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown(); }

    std::shared_ptr<RDSessionInformation> Make(const std::string& name, uint64_t remoteID, const wchar_t* meeting)
    {
        auto session = rdnetwork::RDSessionInformationManager::GetInstance()->CreateSession(0);
        session->RemoteSessionID = remoteID;
        if (meeting)
            session->MeetingBlock.Identifier = rdhelper::MeetingIdentifier(meeting);
        Accumulator(*session).SetPayloadObserver([this, name](uint32_t sendClass, const uint8_t* data, uint32_t length) {
            seen[name].push_back(std::to_string(sendClass) + ":" + std::string(data, data + length));
        });
        return session;
    }
    static rdnetwork::LegacyDataAccumulator& Accumulator(RDSessionInformation& session)
    {
        return session.LegacyDataCmdReceiverMember->GetAccumulator();
    }
    void Receive(const Bytes& bytes) { EXPECT_TRUE(own->CCommandReceiverMember->ReceiveCCommand(Command(bytes))); }
    Reached TakeSeen() { return std::exchange(seen, {}); }

    std::shared_ptr<RDSessionInformation> own, sameMeeting, otherMeeting, noMeeting;
    Reached seen;
};

TEST_F(DirectedDataTest, TheHeaderGivesClassAndWhereThePayloadStarts)
{
    const Bytes fifteen(15, 0);
    const struct {
        const char* name;
        Bytes bytes;
        Reached expected;
    } cases[] = {
        {"the class is byte 5", Serialized({.sendClass = 136, .payload = {'x', 'y'}}), {{"own", {"136:xy"}}}},
        {"a longer header skips its extra bytes", Serialized({.headerLength = 18, .payload = {'h', 'h', 'p'}}),
         {{"own", {"128:p"}}}},
        {"a header of the whole command leaves nothing", Serialized({.headerLength = 19}), {{"own", {"128:"}}}},
        {"a header longer than the command is dropped", Serialized({.headerLength = 20}), {}},
        {"fewer than 16 bytes are ignored", fifteen, {}},
    };
    for (const auto& c : cases) {
        Receive(c.bytes);
        EXPECT_EQ(TakeSeen(), c.expected) << c.name;
    }
}

// Data for another session reaches it only within the receiving session's meeting; a peer may not
// feed any other local session.
TEST_F(DirectedDataTest, OnlyTheReceivingSessionOrOneOfItsMeetingIsReached)
{
    const struct {
        uint64_t remoteSessionID;
        const char* reached;
    } cases[] = {
        {0, "own"},
        {kOwnID, "own"},
        {kSameMeetingID, "same meeting"},
        {kOtherMeetingID, nullptr},
        {kNoMeetingID, nullptr},
        {kUnknownID, nullptr},
    };
    for (const auto& c : cases) {
        Receive(Serialized({.remoteSessionID = c.remoteSessionID}));
        const Reached expected = c.reached ? Reached{{c.reached, {"128:abc"}}} : Reached{};
        EXPECT_EQ(TakeSeen(), expected) << c.remoteSessionID;
    }
}

// Two sessions that are in no meeting at all share no meeting.
TEST_F(DirectedDataTest, SessionsOutsideAnyMeetingReachNoOther)
{
    const auto alsoNone = Make("also no meeting", 1006, nullptr);
    EXPECT_TRUE(noMeeting->CCommandReceiverMember->ReceiveCCommand(Command(Serialized({.remoteSessionID = 1006}))));
    EXPECT_EQ(TakeSeen(), (Reached{}));
}

TEST_F(DirectedDataTest, AnEncryptedPayloadIsDecryptedWithTheSessionKeyOrDroppedWithoutOne)
{
    Receive(Serialized({.encrypted = 1}));
    EXPECT_EQ(TakeSeen(), (Reached{})) << "no key: nothing to decrypt with";
    EXPECT_EQ(Accumulator(*own).DroppedCount(), 1u);

    auto key = std::make_shared<rdhelper::CAESEncryption>();
    key->SetKey2(kKeyMaterial.data(), uint32_t(kKeyMaterial.size()));
    own->SessionKey = key;
    rdhelper::CAESEncryption partner;
    partner.SetKey(kKeyMaterial.data(), uint32_t(kKeyMaterial.size()));
    Bytes secret = {'s', 'e', 'c', 'r', 'e', 't'};
    partner.Crypt(secret.data(), uint32_t(secret.size()), 0);
    Receive(Serialized({.encrypted = 7, .payload = secret}));
    EXPECT_EQ(TakeSeen(), (Reached{{"own", {"128:secret"}}})) << "any nonzero flag";
}

TEST_F(DirectedDataTest, DroppedCommandsAreLoggedWithinTheLimit)
{
    rdtest::LogCapture log;
    constexpr int kRepeats = 50;
    for (int round = 0; round < kRepeats; ++round) {
        Receive(Serialized({.headerLength = 0x1234}));
        Receive(Serialized({.remoteSessionID = kOtherMeetingID}));
        Receive(Serialized({.encrypted = 1}));
    }
    const auto lines = log.Lines();
    const int logged = int(rdhelper::LogRepeatLimiter::kLinesPerWindow);
    EXPECT_EQ(rdtest::CountContaining(lines, "!! MeetingAuthentication[1001]::ReceivedCmdDataDirected(): invalid len 4660"),
              logged);
    EXPECT_EQ(rdtest::CountContaining(lines, "!! MeetingAuthentication[1001]::ReceivedCmdDataDirected(): no "
                                             "commandhandler found for remoteSessionID=1003"),
              logged);
    EXPECT_EQ(rdtest::CountContaining(lines, "AddData(): no session key, 3 bytes dropped"), logged);
}

} // namespace
} // namespace directeddatatest
