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

// The expected log lines spell out 1001, 1002 and 1003 as text, so a changed number has to be
// changed there too. No session is created with kUnknownID.
constexpr uint64_t kOwnID = 1001;
constexpr uint64_t kSameMeetingID = 1002;
constexpr uint64_t kOtherMeetingID = 1003;
constexpr uint64_t kNoMeetingID = 1004;
constexpr uint64_t kUnknownID = 1005;
const wchar_t* const kMeeting = L"m123-456-789";
const wchar_t* const kOtherMeeting = L"m987-654-321";

// The defaults describe a plain command of 19 bytes for the receiving session: 16 of header and 3
// of payload. Designated initialisers in the tests must follow the order of these fields.
struct Directed {
    uint16_t headerLength = 16;
    uint8_t encrypted = 0;
    uint8_t sendClass = 128;
    uint64_t remoteSessionID = 0;
    Bytes payload = {'a', 'b', 'c'};
};

Bytes Serialized(const Directed& d)
{
    // Bytes 0 and 1 hold the header length, byte 4 the encryption flag, byte 5 the class and bytes
    // 8 to 15 the session ID, low byte first: ID 1002 starts with EA 03. Sixteen header bytes are
    // written whatever headerLength says, so a larger value makes the receiver count payload bytes
    // as header.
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
        // The manager is one instance for the process, and Make fetches it through GetInstance, so
        // it has to exist before the first session is made.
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
        // The name is captured by value because the observer is called long after Make has
        // returned. The text is built from pointer and length, so an empty payload still leaves
        // the entry "128:" and differs from a payload that never arrived.
        Accumulator(*session).SetPayloadObserver([this, name](uint32_t sendClass, const uint8_t* data, uint32_t length) {
            seen[name].push_back(std::to_string(sendClass) + ":" + std::string(data, data + length));
        });
        return session;
    }
    static rdnetwork::LegacyDataAccumulator& Accumulator(RDSessionInformation& session)
    {
        return session.LegacyDataCmdReceiverMember->GetAccumulator();
    }
    // ReceiveCCommand is expected to return true for dropped commands as well, so a drop shows
    // only in what the observers recorded, in the counter or in the log.
    void Receive(const Bytes& bytes) { EXPECT_TRUE(own->CCommandReceiverMember->ReceiveCCommand(Command(bytes))); }
    // Empties the record while returning it, so each case is compared with its own command alone.
    Reached TakeSeen() { return std::exchange(seen, {}); }

    std::shared_ptr<RDSessionInformation> own, sameMeeting, otherMeeting, noMeeting;
    Reached seen;
};

TEST_F(DirectedDataTest, TheHeaderGivesClassAndWhereThePayloadStarts)
{
    const Bytes fifteen(15, 0);
    // Header length 18 skips two payload bytes and leaves "p" of "hhp". Length 19 equals the whole
    // command and still delivers an empty payload, while 20 exceeds it and delivers nothing.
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
    // ID 0 stands for the receiving session itself. A null name means that no accumulator at all
    // may see the payload, not merely that the addressed one does not.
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
    // The command goes in through noMeeting's receiver and not through Receive, which uses own.
    // Were two sessions without a meeting identifier taken as equal, the payload would turn up
    // here.
    const auto alsoNone = Make("also no meeting", 1006, nullptr);
    EXPECT_TRUE(noMeeting->CCommandReceiverMember->ReceiveCCommand(Command(Serialized({.remoteSessionID = 1006}))));
    EXPECT_EQ(TakeSeen(), (Reached{}));
}

TEST_F(DirectedDataTest, AnEncryptedPayloadIsDecryptedWithTheSessionKeyOrDroppedWithoutOne)
{
    // The flag alone decides: the bytes are plain "abc", yet they are dropped and counted because
    // the session has no key to apply.
    Receive(Serialized({.encrypted = 1}));
    EXPECT_EQ(TakeSeen(), (Reached{})) << "no key: nothing to decrypt with";
    EXPECT_EQ(Accumulator(*own).DroppedCount(), 1u);

    auto key = std::make_shared<rdhelper::CAESEncryption>();
    // The session's key is set with SetKey2 and the partner's with SetKey from the same material;
    // what the partner encrypts after SetKey is readable with the session's key.
    key->SetKey2(kKeyMaterial.data(), uint32_t(kKeyMaterial.size()));
    own->SessionKey = key;
    rdhelper::CAESEncryption partner;
    partner.SetKey(kKeyMaterial.data(), uint32_t(kKeyMaterial.size()));
    Bytes secret = {'s', 'e', 'c', 'r', 'e', 't'};
    // Crypt works in place, so secret holds the encrypted bytes from here on and has to be sent
    // after this call.
    partner.Crypt(secret.data(), uint32_t(secret.size()), 0);
    Receive(Serialized({.encrypted = 7, .payload = secret}));
    EXPECT_EQ(TakeSeen(), (Reached{{"own", {"128:secret"}}})) << "any nonzero flag";
}

// Our side sends directed data only encrypted, and only once the key is in place: a plain payload
// for a keyed session, or on one, was put in on the way and is dropped; an encrypted one passes.
TEST_F(DirectedDataTest, APlainPayloadIsDroppedOnceTheKeyIsInPlace)
{
    rdtest::LogCapture log;
    // No session has a key during these cases, so EncryptionStatus alone causes the drops. A
    // nonzero status of the receiving session stops plain data for either session; that of the
    // other session stops only data addressed to it, as the last case shows.
    const struct {
        uint32_t ownStatus;
        uint32_t sameMeetingStatus;
        uint64_t remoteSessionID;
        Reached expected;
    } cases[] = {
        {0, 0, 0, {{"own", {"128:abc"}}}},
        {0, 0, kSameMeetingID, {{"same meeting", {"128:abc"}}}},
        {1, 0, 0, {}},
        {1, 0, kOwnID, {}},
        {2, 0, 0, {}},
        {1, 0, kSameMeetingID, {}},
        {0, 1, kSameMeetingID, {}},
        {0, 1, 0, {{"own", {"128:abc"}}}},
    };
    for (const auto& c : cases) {
        // Both values are set in every round because they stay on the records from one case to the
        // next.
        own->EncryptionStatus = c.ownStatus;
        sameMeeting->EncryptionStatus = c.sameMeetingStatus;
        Receive(Serialized({.remoteSessionID = c.remoteSessionID}));
        EXPECT_EQ(TakeSeen(), c.expected) << c.ownStatus << " " << c.sameMeetingStatus << " " << c.remoteSessionID;
    }
    EXPECT_GE(rdtest::CountContaining(log.Lines(), "MeetingAuthentication[1001]::ReceivedCmdDataDirected(): "
                                                   "unencrypted data for session 1001 dropped"),
              1);
    // The prefix names the receiving session, 1001, and the end of the line the session the data
    // was meant for.
    EXPECT_GE(rdtest::CountContaining(log.Lines(), "MeetingAuthentication[1001]::ReceivedCmdDataDirected(): "
                                                   "unencrypted data for session 1002 dropped"),
              1);

    auto key = std::make_shared<rdhelper::CAESEncryption>();
    key->SetKey2(kKeyMaterial.data(), uint32_t(kKeyMaterial.size()));
    own->SessionKey = key;
    // The last case left this status at 0, so it is raised again to show that encrypted data
    // passes where plain data was dropped.
    own->EncryptionStatus = 1;
    rdhelper::CAESEncryption partner;
    partner.SetKey(kKeyMaterial.data(), uint32_t(kKeyMaterial.size()));
    Bytes secret = {'k', 'e', 'y', 'e', 'd'};
    partner.Crypt(secret.data(), uint32_t(secret.size()), 0);
    Receive(Serialized({.encrypted = 1, .payload = secret}));
    EXPECT_EQ(TakeSeen(), (Reached{{"own", {"128:keyed"}}}));
}

TEST_F(DirectedDataTest, DroppedCommandsAreLoggedWithinTheLimit)
{
    rdtest::LogCapture log;
    // Has to exceed kLinesPerWindow, or the counts below would show the number of repeats and not
    // the limit.
    constexpr int kRepeats = 50;
    for (int round = 0; round < kRepeats; ++round) {
        // 0x1234 is 4660, far beyond the command. The logged 19 is the length of the whole
        // command, not the length its header claims.
        Receive(Serialized({.headerLength = 0x1234}));
        Receive(Serialized({.remoteSessionID = kOtherMeetingID}));
        Receive(Serialized({.encrypted = 1}));
    }
    const auto lines = log.Lines();
    // Each of the three messages is expected to reach the full limit although they alternate, so
    // one kind of drop does not use up the lines of another.
    const int logged = int(rdhelper::LogRepeatLimiter::kLinesPerWindow);
    EXPECT_EQ(rdtest::CountContaining(lines, "!! MeetingAuthentication[1001]::ReceivedCmdDataDirected(): invalid len 19"),
              logged);
    EXPECT_EQ(rdtest::CountContaining(lines, "!! MeetingAuthentication[1001]::ReceivedCmdDataDirected(): no "
                                             "commandhandler found for remoteSessionID=1003"),
              logged);
    EXPECT_EQ(rdtest::CountContaining(lines, "AddData(): no session key, 3 bytes dropped"), logged);
}

} // namespace
} // namespace directeddatatest
