/*
 * Checks how a meeting session is hosted or joined, first in its separate steps and then as a
 * whole. The plain tests cover the password proof, the records nested in a request and the tokens
 * of the master's answer. The fixture tests send a request through CreateAndStart and follow it
 * past the own key, the connection guard, the master and the router link, including a stop at each
 * of these. The own-key source, the guard and the session registry are shared across the process,
 * so what a test puts there has to be taken back before the next one.
 */
#include "network/CCreateMeetingSession.h"

#include "core/BCommand.h"
#include "core/CCommandType.h"
#include "core/LittleEndian.h"
#include "core/MasterResponse.h"
#include "core/TextConversion.h"
#include "crypto/CryptoKeyAES.h"
#include "ipc/CIOService.h"
#include "network/CTerminalServer.h"
#include "network/ConnectionGuard.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "network/SessionMembers.h"
#include "session/CInteractionDefaults.h"
#include "session/MeetingAccessControl.h"
#include "support/FakeRouter.h"
#include "support/RecordingInterProcessNetwork.h"
#include "support/RecordingLocalProcess.h"
#include "support/RecordingProcessConnector.h"
#include "support/SessionCreationFixture.h"
#include "support/StrandWork.h"
#include "transport/RemoteSession.h"

#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ccreatemeetingsessiontest {
namespace {

using rdhelper::BCommand;
using rdnetwork::CCreateMeetingSession;
using Creator = rdnetwork::CCreateOutgoingGatewaySession;

constexpr uint32_t kMeetingOwnId = 708000111;
constexpr int32_t kMeetingOSSession = 7300;
constexpr uint32_t kMeetingSessionId = 727272;
constexpr uint16_t kMeetingRouterPort = 5938;
// The same meeting as kJoinedText, which is this number with a prefix and dashes. It is also the
// number the fake master gives to a newly hosted meeting, so the hosting test expects it as well.
constexpr uint32_t kJoinedNumber = 40000001;
constexpr const wchar_t* kJoinedText = L"m40-000-001";

// PBKDF2-HMAC-SHA1, 1000 iterations, 32 bytes, over the UTF-16LE password, salted with SHA-1 of
// the salt's little-endian bytes: computed here with the library itself.
std::string ReferenceProof(const std::wstring& password, uint32_t salt)
{
    // Puts the low byte first: the euro sign U+20AC becomes AC 20. Two bytes per character are
    // enough only while no character lies above U+FFFF, which holds for the passwords used here.
    std::string units;
    for (const wchar_t c : password)
        units += {char(c & 0xff), char((c >> 8) & 0xff)};
    // Taken apart by shifts, so the order does not depend on the host: 0x12345678 gives 78 56 34
    // 12.
    const uint8_t saltBytes[4] = {uint8_t(salt), uint8_t(salt >> 8), uint8_t(salt >> 16), uint8_t(salt >> 24)};
    CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
    CryptoPP::SHA1().CalculateDigest(digest, saltBytes, 4);
    std::string proof(32, '\0');
    // The 0 behind the output length is the library's purpose byte, which PBKDF2 does not use.
    CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA1>().DeriveKey(reinterpret_cast<CryptoPP::byte*>(proof.data()), 32, 0,
                                                             reinterpret_cast<const CryptoPP::byte*>(units.data()),
                                                             units.size(), digest, sizeof digest, 1000);
    return proof;
}

// Tests the pointer first, as a tuple without data must not be used to build a string. The length
// is passed along, so zero bytes inside a proof are kept.
std::string Bytes(const rdhelper::ByteArrayTuple& bytes)
{
    return bytes.data ? std::string(reinterpret_cast<const char*>(bytes.data.get()), bytes.length) : std::string();
}

TEST(MeetingPasswordProof, IsTheReferencePbkdf2OfThePasswordAndTheSalt)
{
    // Zero and all ones are the ends of the range; 0x12345678 has four different bytes, so a salt
    // taken in the wrong byte order would give another proof.
    for (const uint32_t salt : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
        // The two characters beyond ASCII would give other bytes in UTF-8 than in UTF-16, so the
        // wrong encoding cannot pass.
        const auto proof = CCreateMeetingSession::PasswordProof(L"Geheim-\u00e4\u20ac", salt);
        ASSERT_EQ(proof.length, 32u);
        EXPECT_EQ(Bytes(proof), ReferenceProof(L"Geheim-\u00e4\u20ac", salt)) << salt;
    }
    // Equal input gives an equal proof, and a salt that differs by one gives another, so the salt
    // does enter the result.
    EXPECT_EQ(Bytes(CCreateMeetingSession::PasswordProof(L"pw", 7)), Bytes(CCreateMeetingSession::PasswordProof(L"pw", 7)));
    EXPECT_NE(Bytes(CCreateMeetingSession::PasswordProof(L"pw", 7)), Bytes(CCreateMeetingSession::PasswordProof(L"pw", 8)));
}

// The request's access control and interaction defaults are read as the records read themselves:
// an access value the nested command lacks refuses, the access type follows the values, and the
// interaction values the command lacks are 1 whatever its type. Unreadable access control refuses
// everything; unreadable interaction defaults are left out.
TEST(MeetingRequestRecords, AreReadAsTheRecordsReadThemselves)
{
    // Builds the nested command with consecutive parameter numbers: eight values from 100 on fill
    // 100 to 107, and a shorter list leaves the last ones out. Access values are written as single
    // bytes, interaction values as 32-bit integers.
    const auto nested = [](uint8_t type, uint8_t first, std::vector<int32_t> values, bool asBytes) {
        BCommand inner(type, BCommand::ClassMeeting);
        for (size_t i = 0; i < values.size(); ++i)
            if (asBytes)
                inner.SetParamU8(uint8_t(first + i), uint8_t(values[i]));
            else
                inner.SetParamInt32(uint8_t(first + i), values[i]);
        return inner.Serialize();
    };
    const uint8_t junk[] = {0xFF, 0xFF, 0xFF};

    // With neither parameter in the request both records stay empty, which is not the same as a
    // parameter that is there but cannot be read.
    BCommand request(1);
    EXPECT_FALSE(rdnetwork::MeetingRequestRecords::From(request).AccessControl);
    EXPECT_FALSE(rdnetwork::MeetingRequestRecords::From(request).InteractionDefaults);

    // The carried values go into the nested command; type and values are what reading it has to
    // give. The type is not carried as such, because the nested command is always built with
    // InnerCommandType.
    struct AccessCase {
        std::vector<int32_t> carried;
        uint8_t type;
        std::array<uint8_t, MeetingAccessControl::ValueCount> values;
    };
    // The last row carries seven values, so parameter 107 is missing and is read as 1, the
    // refusing value. Seven zeros and a 1 match neither of the types above, which makes the type
    // MeetingCustom.
    const AccessCase accessCases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, MeetingAccessControl::MeetingFullAccess, {0, 0, 0, 0, 0, 0, 0, 0}},
        {{0, 0, 1, 1, 1, 1, 1, 0}, MeetingAccessControl::MeetingHostAndJoin, {0, 0, 1, 1, 1, 1, 1, 0}},
        {{0, 0, 0, 0, 0, 0, 0}, MeetingAccessControl::MeetingCustom, {0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const AccessCase& c : accessCases) {
        request.SetParamBuffer(CCreateMeetingSession::kParamAccessControl,
                               nested(MeetingAccessControl::InnerCommandType, 100, c.carried, true));
        const auto access = rdnetwork::MeetingRequestRecords::From(request).AccessControl;
        ASSERT_TRUE(access);
        EXPECT_EQ(access->type, c.type);
        EXPECT_EQ(access->values, c.values);
    }
    request.SetParam(CCreateMeetingSession::kParamAccessControl, junk, sizeof junk);
    const auto refused = rdnetwork::MeetingRequestRecords::From(request).AccessControl;
    // The record must be present here: unreadable access control turns into the values of
    // MeetingDenyAll and does not count as absent.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->values, MeetingAccessControl(MeetingAccessControl::MeetingDenyAll).values);

    // Type 0 with chat 0 only: not the preset of type 0 (chat 2, video 0, ...).
    request.SetParamBuffer(CCreateMeetingSession::kParamInteractionDefaults,
                           nested(rdclientbase::CInteractionDefaults::OptionCommandType, 191, {0, 0}, false));
    const auto defaults = rdnetwork::MeetingRequestRecords::From(request).InteractionDefaults;
    ASSERT_TRUE(defaults);
    // Of the two zeros carried, one shows as the type in the parentheses and the other as the
    // single 0 in the brackets. The six values that were not carried read as 1.
    EXPECT_EQ(defaults->ToString(), L"CInteractionDefaults = (0) [ 1,0,1,1,1,1,1]");
    request.SetParam(CCreateMeetingSession::kParamInteractionDefaults, junk, sizeof junk);
    // The opposite of access control: unreadable defaults are dropped, and the record is empty as
    // if the parameter had not been sent.
    EXPECT_FALSE(rdnetwork::MeetingRequestRecords::From(request).InteractionDefaults);
}

TEST(MeetingAnswer, EachTokenReachesItsPlaceInTheSession)
{
    rdhelper::MasterResponse response;
    // Underscores part the tokens. After the router come 2, 300 and 4 for Word0, Byte16 and
    // ActionID, the meeting, 1 for SessionModeFlag, 7, 8 and 9 for Byte17, Word8 and Word20, then
    // the salt 10, the stream limits, and 12 and 1 for the route.
    response.text = L"CONNECT@r.example:5938_2_300_4_m12-345-678_1_7_8_9_10_x:1;y:2_12_1";
    const auto values =
        rdnetwork::MeetingAnswerValues::From(rdnetwork::CMasterConnectorAsio::HandleMasterResponseConnectToMeeting(response));
    rdnetwork::tSessionMode mode;
    mode.Word0 = 2;
    // The token is wider than its field, and only the low eight bits remain: 300 - 256 = 44.
    mode.Byte16 = 300 & 0xff;
    mode.ActionID = 4;
    mode.Byte17 = 7;
    mode.Word8 = 8;
    mode.Word20 = 9;
    EXPECT_EQ(values.SessionMode, mode);
    EXPECT_EQ(values.Identifier.GetNumber(), 12345678);
    EXPECT_EQ(values.SessionModeFlag, 1u);
    EXPECT_EQ(values.SaltWord, 10u);
    EXPECT_EQ(values.StreamLimits, L"x:1;y:2");
    EXPECT_EQ(values.RouteWord1, 12u);
    EXPECT_EQ(values.RouteAnswerFlag, 1);
    EXPECT_EQ(values.ErrorText, L"");

    // NOROUTE_ is cut off and the rest is the error text. An answer without that prefix, as in the
    // next check, is taken over whole.
    response.text = L"NOROUTE_MeetingLocked";
    EXPECT_EQ(rdnetwork::MeetingAnswerValues::From(
                  rdnetwork::CMasterConnectorAsio::HandleMasterResponseConnectToMeeting(response))
                  .ErrorText,
              L"MeetingLocked");
    response.text = L"MAINTENANCE";
    EXPECT_EQ(rdnetwork::MeetingAnswerValues::From(
                  rdnetwork::CMasterConnectorAsio::HandleMasterResponseConnectToMeeting(response))
                  .ErrorText,
              L"MAINTENANCE");
}

// One computer's network side: the own key from a stand-in source (or none), and, in a network
// namespace of the test's own, the fake master and the fake router (serving sessions) at the
// router port of 127.0.0.1.
class MeetingCreationTest : public rdtest::SessionCreationFixture {
protected:
    struct World : rdtest::RoutedNetworkSide {
        // The port in this text repeats kMeetingRouterPort. The two have to change together, or
        // the master would name a place where the fake router does not listen.
        World() : RoutedNetworkSide(kMeetingOwnId, kMeetingRouterPort) { master.master.SetRouter("127.0.0.1:5938"); }
    };

    MeetingCreationTest() : SessionCreationFixture(kMeetingOSSession)
    {
        // Calls back at once, on the caller's thread, and reads ownKey only at that moment, so a
        // test can still reset the key in its body.
        CCreateMeetingSession::SetOwnKeySource([this](CCreateMeetingSession::KeyCallback done) { done(ownKey); });
    }
    // The source is static and captured this fixture, so it has to be taken out before the fixture
    // is gone.
    ~MeetingCreationTest() override { CCreateMeetingSession::SetOwnKeySource({}); }

    void InNamespace(const std::function<void(World&)>& body) { RunInWorld(body); }

    // videoCall has three states: true and false are sent as they are, while an empty optional
    // leaves the parameter out. The guard test relies on this to show that a missing parameter
    // counts like false.
    static std::shared_ptr<BCommand> Request(const std::wstring& meeting, std::optional<bool> videoCall = false)
    {
        auto request = std::make_shared<BCommand>(Creator::kCommandType, BCommand::ClassSessionControl);
        request->SetParamU32(BCommand::ParamRequestId, 88);
        request->SetParamU32(Creator::kParamRequestedSessionId, kMeetingSessionId);
        request->SetParamU32(Creator::kParamConnectionMode, Creator::kModeMeeting);
        request->SetParamString(CCreateMeetingSession::kParamMeetingId, meeting);
        request->SetParamString(CCreateMeetingSession::kParamParticipantName, L"Ada");
        if (videoCall)
            request->SetParamBool(CCreateMeetingSession::kParamVideoCall, *videoCall);
        return request;
    }
    // Changes the request it is given and returns the same pointer, so it can be wrapped around
    // Request(). The flag 1 shows up at the master as flags "1".
    static std::shared_ptr<BCommand> WithPassword(std::shared_ptr<BCommand> request, const std::wstring& password)
    {
        request->SetParamU32(CCreateMeetingSession::kParamMeetingFlags, 1);
        request->SetParamString(CCreateMeetingSession::kParamPassword, password);
        return request;
    }

    // Starts the request itself, so tests that use it make no CreateAndStart call. Their record is
    // in the fixture afterwards, and the returned control lists the reasons with which the session
    // was ended.
    std::shared_ptr<rdtest::EndRecordingControl> StartRecordingEnds(const std::shared_ptr<BCommand>& request)
    {
        return StartRecordingEndsOf(request, kMeetingSessionId);
    }

    // A meeting's record also holds its place in the connection guard.
    void EndTransport() override
    {
        // Held in a local because the base's EndTransport may let go of record. The place in the
        // guard is given back after the transport has ended; left there, it would make a later
        // test that joins the same meeting run into L"ConnectAlreadyJoined". Tests that stop early
        // have no record, hence the check.
        const auto ended = record;
        SessionCreationFixture::EndTransport();
        if (ended && ended->LocalConnectionGuardMember)
            ended->LocalConnectionGuardMember->Release();
    }

    // Any key will do: only its presence counts.
    std::shared_ptr<rdencrypt::CryptoKey> ownKey = std::make_shared<rdencrypt::CryptoKeyAES>(false);
};

std::vector<rdtest::FakeRouter::Received> MeetingLinkCommands(const rdtest::FakeRouter& router)
{
    return rdtest::LinkCommandsOf(router, kMeetingOwnId);
}

// Reads four bytes from the given offset without a bounds check, so the payload must reach at + 4:
// reading at 44 takes 48 bytes.
uint32_t Word(const std::string& payload, std::size_t at)
{
    return rdhelper::ReadLittleEndian<uint32_t>(reinterpret_cast<const uint8_t*>(payload.data()) + at);
}

TEST_F(MeetingCreationTest, WithoutTheOwnKeyTheAnswerIsAKeyErrorAndNoRecordIsMade)
{
    // Works although the source is already installed, because the source looks at this member only
    // when it is asked.
    ownKey.reset();
    Creator::CreateAndStart(Request(kJoinedText), connector);
    ASSERT_EQ(connector->Sent().size(), 1u);
    const BCommand answer = connector->Sent()[0];
    EXPECT_EQ(answer.GetParamString(Creator::kAnswerResult).value, L"KeyError");
    EXPECT_EQ(answer.GetParamU32(BCommand::ParamAnsweredRequest).value, 88u);
    // The result and the request's number; 254 is the command's class.
    EXPECT_EQ(rdtest::RecordingLocalProcess::ParameterIds(answer), (std::vector<uint8_t>{8, 250, 254}));
    // The pair tells two kinds of absence apart: first is the live session, second whether the ID
    // was ever in use. False and false means never made; the guard test expects false and true,
    // for a session made and ended.
    const auto found = rdnetwork::RDSessionInformationManager::GetInstance()->FindSessionByRDSessionID(kMeetingSessionId);
    EXPECT_FALSE(found.first);
    EXPECT_FALSE(found.second) << "never made";
}

// A new meeting is hosted, a meeting ID joined, and a video call (parameter 29 true) taken as the
// call whatever the ID; what the OS session already holds refuses each with its own answer, before
// the master is asked, and the session ends.
TEST_F(MeetingCreationTest, TheGuardIsAskedByTheKindOfRequestAndItsRefusalIsTheAnswer)
{
    struct Case {
        std::wstring meeting;
        std::optional<bool> videoCall;
        const wchar_t* refusal;
    };
    const std::wstring fresh = rdhelper::MeetingIdentifier::NewMeetingText;
    // A new meeting meets the hosted m555, and the join of m777 meets the same meeting joined
    // before. With videoCall true the running call m999 decides, whether the ID is new or m777.
    const Case cases[] = {
        {fresh, false, L"ConnectForbidden"},
        {fresh, std::nullopt, L"ConnectForbidden"},
        {L"m777", false, L"ConnectAlreadyJoined"},
        {L"m777", true, L"VideoChatAlreadyRunning"},
        {fresh, true, L"VideoChatAlreadyRunning"},
    };
    const auto guard = rdnetwork::CConnectionGuard::GetInstance();
    // The guard is process-wide: tests run before this one in the same process may hold entries.
    const std::vector<std::wstring> before = guard->StateLines();
    for (const Case& c : cases) {
        SCOPED_TRACE(rdhelper::WStringToUtf8(c.meeting + L" " + c.refusal));
        // What blocks each: a hosted meeting, the same meeting joined, a video call.
        rdnetwork::ConnectionGuardToken host, joined, call;
        ASSERT_TRUE(guard->RegisterHostedMeeting(kMeetingOSSession, host, rdhelper::MeetingIdentifier(L"m555")));
        ASSERT_TRUE(guard->RegisterJoinedMeeting(kMeetingOSSession, rdhelper::MeetingIdentifier(L"m777"), joined));
        ASSERT_TRUE(guard->RegisterJoinedVideoCall(kMeetingOSSession, rdhelper::MeetingIdentifier(L"m999"), call));
        // A new connector for each round, so that the count of one answer is this round's.
        connector = std::make_shared<rdtest::RecordingProcessConnector>(kMeetingOSSession);
        Creator::CreateAndStart(Request(c.meeting, c.videoCall), connector);
        ASSERT_EQ(connector->Sent().size(), 1u);
        EXPECT_EQ(connector->Sent()[0].GetParamString(Creator::kAnswerResult).value, c.refusal);
        const auto found =
            rdnetwork::RDSessionInformationManager::GetInstance()->FindSessionByRDSessionID(kMeetingSessionId);
        EXPECT_FALSE(found.first);
        EXPECT_TRUE(found.second) << "made and ended";
        // Takes back the test's own entries. The guard must then look as it did at the start,
        // which shows that the refused creation left no entry behind.
        for (auto* token : {&host, &joined, &call})
            guard->Release(kMeetingOSSession, *token);
        EXPECT_EQ(guard->StateLines(), before);
        // The rounds share one session ID. The registry is emptied so that the next round cannot
        // take this round's ended session for its own.
        rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown();
    }
}

TEST_F(MeetingCreationTest, AProtectedMeetingIsJoinedWithTheSaltAndTheProofAsDirectedData)
{
    InNamespace([&](World& world) {
        // The fake master knows the meeting with its password, so it accepts the join only with a
        // proof that fits.
        world.master.master.AddMeeting(kJoinedNumber, L"s3cret");
        Creator::CreateAndStart(WithPassword(Request(kJoinedText), L"s3cret"), connector);
        const BCommand answer = Answer();
        ASSERT_EQ(answer.GetParamString(Creator::kAnswerResult).value, L"Success");
        EXPECT_EQ(answer.GetParamString(CCreateMeetingSession::kAnswerMeetingId).value, kJoinedText);

        const auto requests = world.master.master.Requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& sent = requests[0];
        EXPECT_EQ(sent.Param("f"), "ConnectToMeeting");
        EXPECT_EQ(sent.Param("flags"), "1");
        EXPECT_EQ(sent.Param("cflags"), "25");
        // Asserted before the conversion, because std::stoul throws on an empty text.
        ASSERT_FALSE(sent.Param("salt").empty());
        // The creator picks the salt, so the test takes it from the request and computes the
        // expected proof from it.
        const uint32_t salt = uint32_t(std::stoul(sent.Param("salt")));
        EXPECT_EQ(sent.binary, ReferenceProof(L"s3cret", salt));
        EXPECT_EQ(sent.Param("accountid"), "");

        ASSERT_TRUE(world.router.WaitForCommands(1, rdhelper::CMD_REQUESTCONNECT));
        record = rdnetwork::RDSessionInformationManager::GetInstance()->FindSessionByRDSessionID(kMeetingSessionId).first;
        ASSERT_TRUE(record);
        const auto commands = MeetingLinkCommands(world.router);
        ASSERT_EQ(commands.size(), 2u) << "no session mode";
        EXPECT_EQ(commands[0].type, rdhelper::CMD_IDENTIFY);
        EXPECT_EQ(commands[1].type, rdhelper::CMD_REQUESTCONNECT);
        // A join puts the meeting's number where the partner's ID belongs, in bytes 4 to 7.
        EXPECT_EQ(Word(commands[1].payload, 4), kJoinedNumber);
        EXPECT_EQ(uint8_t(commands[1].payload[43]), Creator::kKindMeeting);

        // All bits set marks a join with a password; a meeting hosted without one has 0 here.
        EXPECT_EQ(record->MeetingBlock.DirectedSessionID, ~uint64_t(0));
        EXPECT_EQ(record->MeetingBlock.SaltWord, salt) << "the master's answer names it back";
        EXPECT_EQ(record->MeetingBlock.MeetingNumber(), kJoinedNumber);
        EXPECT_EQ(record->MeetingBlock.MeetingControlNumber, record->RDSessionID)
            << "the session's own routing goes under the record's number";
        EXPECT_EQ(record->EncryptionStatus.load(), 2u);
        EXPECT_TRUE(record->IsMeeting);
        EXPECT_EQ(record->ParticipantName, L"Ada");
        // The match is exact: one call and no other.
        EXPECT_THAT(record->MeetingInfoMember->Log.Calls(), ::testing::ElementsAre("SendMeetingState"));
        // The place is still held while the session lives; EndTransport gives it back.
        EXPECT_TRUE(rdnetwork::CConnectionGuard::GetInstance()->IsJoinedMeeting(
            kMeetingOSSession, rdhelper::MeetingIdentifier(kJoinedText)));
    });
}

TEST_F(MeetingCreationTest, ANewMeetingIsHostedUnderTheNumberTheMasterGaveWithItsSessionMode)
{
    InNamespace([&](World& world) {
        Creator::CreateAndStart(Request(rdhelper::MeetingIdentifier::NewMeetingText), connector);
        const BCommand answer = Answer();
        ASSERT_EQ(answer.GetParamString(Creator::kAnswerResult).value, L"Success");
        // The request named no meeting, so this text can only come from the number in the master's
        // answer.
        EXPECT_EQ(answer.GetParamString(CCreateMeetingSession::kAnswerMeetingId).value, kJoinedText);
        EXPECT_EQ(answer.GetParamU32(Creator::kAnswerActionId).value, rdtest::FakeMaster::kFirstActionID);

        // Neither password nor account: no salt, no account fields, no data part.
        const auto sent = world.master.master.Requests().at(0);
        for (const char* absent : {"salt", "accountid", "accountsessionsecret", "accountsessionid"})
            EXPECT_EQ(sent.Param(absent), "") << absent;
        EXPECT_EQ(sent.binary, "");

        // Waiting for the last command of a host is enough, as the two before it have then
        // arrived. The join above sends no session mode and has two commands in all.
        ASSERT_TRUE(world.router.WaitForCommands(1, rdhelper::CMD_SESSIONMODE));
        const auto commands = MeetingLinkCommands(world.router);
        ASSERT_EQ(commands.size(), 3u);
        EXPECT_EQ(commands[1].type, rdhelper::CMD_REQUESTCONNECT);
        EXPECT_EQ(Word(commands[1].payload, 4), kJoinedNumber);
        EXPECT_EQ(uint8_t(commands[1].payload[43]), Creator::kKindMeetingWithSessionMode);
        // Bytes 44 to 47, right behind the kind, hold the action ID, the same number that the GUI
        // was given in kAnswerActionId.
        EXPECT_EQ(Word(commands[1].payload, 44), rdtest::FakeMaster::kFirstActionID);
        EXPECT_EQ(commands[2].type, rdhelper::CMD_SESSIONMODE);

        record = rdnetwork::RDSessionInformationManager::GetInstance()->FindSessionByRDSessionID(kMeetingSessionId).first;
        ASSERT_TRUE(record);
        EXPECT_EQ(record->MeetingBlock.DirectedSessionID, 0u);
        const auto guard = rdnetwork::CConnectionGuard::GetInstance();
        // The guard is asked before the master, when a new meeting has no number yet. By now its
        // entry has to stand under the number the master gave, or a later lookup by that number
        // would miss it.
        EXPECT_TRUE(guard->IsHostedMeeting(kMeetingOSSession, rdhelper::MeetingIdentifier(kJoinedText)));
        EXPECT_EQ(record->LocalConnectionGuardMember->GetToken().kind, rdnetwork::ConnectionGuardToken::kHostedMeeting);
    });
}

// The master's refusal text is the answer; a failed master request is a failure too, and neither
// connects to anything.
TEST_F(MeetingCreationTest, RefusedOrFailedMasterRequestsEndWithReason7AndNoConnection)
{
    struct Case {
        bool failMaster;
        const wchar_t* password;
        const wchar_t* result;
    };
    // In the first case the master answers and its text is the result. In the second the password
    // is right but the connection closes, so there is no text to pass on and ConnectFailed is
    // used.
    for (const Case& c : {Case{false, L"wrong", L"WrongPassword"}, Case{true, L"s3cret", L"ConnectFailed"}}) {
        SCOPED_TRACE(rdhelper::WStringToUtf8(c.result));
        connector = std::make_shared<rdtest::RecordingProcessConnector>(kMeetingOSSession);
        // A new world for each round, so the router's empty list cannot be confused with traffic
        // of the round before.
        InNamespace([&](World& world) {
            world.master.master.AddMeeting(kJoinedNumber, L"s3cret");
            if (c.failMaster)
                world.master.master.SetFault(rdtest::FakeMaster::Fault::Close);
            const auto ends = StartRecordingEnds(WithPassword(Request(kJoinedText), c.password));
            ASSERT_TRUE(ends);
            EXPECT_EQ(Answer().GetParamString(Creator::kAnswerResult).value, c.result);
            // The end may come after the answer, so it is waited for. The whole list is compared:
            // one end, with reason 7.
            EXPECT_TRUE(rdtest::Eventually([&] { return ends->Reasons() == std::vector<uint32_t>{7}; }));
            // The record refers to its remote session weakly; expired means that no transport is
            // there.
            EXPECT_TRUE(record->RemoteSession.expired());
            EXPECT_TRUE(world.router.Commands().empty());
        });
    }
}

// The master's refusal text goes to the GUI as the result: a text that reads as success must not
// pass for one, nor leave the session, and its place in the connection guard, without an end.
TEST_F(MeetingCreationTest, AMasterTextThatReadsAsSuccessIsAFailure)
{
    // The first text loses its NOROUTE_ prefix and the second is taken whole, so both arrive at
    // the same error text, Success.
    for (const char* text : {"0@NOROUTE_Success", "0@Success"}) {
        SCOPED_TRACE(text);
        connector = std::make_shared<rdtest::RecordingProcessConnector>(kMeetingOSSession);
        InNamespace([&](World& world) {
            world.master.master.SetFunctionAnswer("ConnectToMeeting", text);
            const auto ends = StartRecordingEnds(Request(kJoinedText));
            ASSERT_TRUE(ends);
            EXPECT_EQ(Answer().GetParamString(Creator::kAnswerResult).value, L"ConnectFailed");
            // The answer alone is not enough: the session has to be ended as well, once and with
            // reason 7, so that its place in the guard is not kept.
            EXPECT_TRUE(rdtest::Eventually([&] { return ends->Reasons() == std::vector<uint32_t>{7}; }));
            EXPECT_TRUE(world.router.Commands().empty());
        });
    }
}

TEST_F(MeetingCreationTest, AFailedRouterConnectionOfAHostReportsTheRouterAndTheMeeting)
{
    InNamespace([&](World& world) {
        // Nothing listens at the router port of that address.
        world.master.master.SetRouter("127.0.0.3:5938");
        const auto ends = StartRecordingEnds(Request(rdhelper::MeetingIdentifier::NewMeetingText));
        ASSERT_TRUE(ends);
        EXPECT_EQ(Answer().GetParamString(Creator::kAnswerResult).value, L"ConnectFailed");
        EXPECT_TRUE(rdtest::Eventually([&] { return ends->Reasons() == std::vector<uint32_t>{7}; }));
        // The first request is the one that created the meeting; the second is the report, sent
        // only after the router could not be reached, so it has to be waited for.
        ASSERT_TRUE(world.master.master.WaitForRequests(2));
        const auto report = world.master.master.Requests()[1];
        EXPECT_EQ(report.Param("f"), "ServerUnavailable");
        EXPECT_EQ(report.Param("serverip"), "127.0.0.3:5938");
        // Action and meeting are those from the master's first answer. The meeting goes out as a
        // plain number, 40000001, without the prefix and dashes of its text form.
        EXPECT_EQ(report.Param("actionid"), std::to_string(rdtest::FakeMaster::kFirstActionID));
        EXPECT_EQ(report.Param("meetingid"), std::to_string(kJoinedNumber));
    });
}

} // namespace

} // namespace ccreatemeetingsessiontest
