// The answers of a meeting session to the router's password challenges: the proof and what it
// carries, the GUI's password prompts and their failed-attempt count, the ways of giving up, and
// that no secret reaches the log.
#include "network/MeetingRouterAuthentication.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/ModuleType.h"
#include "core/ParticipantIdentifier.h"
#include "network/IPCHandler.h"
#include "network/MeetingAuthenticationSender.h"
#include "network/PersistentParticipantManager.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace meetingrouterauthenticationtest {
namespace {

using rdhelper::BCommand;
using rdnetwork::IPCHandler;
using rdnetwork::MeetingRouterAuthentication;
using rdnetwork::RDSessionInformation;
using Bytes = std::vector<uint8_t>;

const std::wstring kPassword = L"Geheim-\u00df1";
constexpr uint32_t kSalt = 0x1A2B3C4D;
constexpr uint32_t kOwnID = 987654321;
constexpr uint32_t kGuiSession = 5;
constexpr uint64_t kRemoteSessionID = 4242;

Bytes ToBytes(const rdhelper::ByteArrayTuple& bytes) { return Bytes(bytes.begin(), bytes.end()); }

struct SentCommand {
    BCommand command;
    uint32_t mask;
};

class RecordingIPC : public IPCHandler {
public:
    using IPCHandler::IPCHandler;
    bool SendCommand(BCommand& command, uint32_t mask, bool) override
    {
        sent.push_back({command, mask});
        return true;
    }
    std::vector<SentCommand> sent;
};

// Ends as the session's shutdown does: it reads the attempt count on the way.
class RecordingControl : public rdnetwork::SessionControl {
public:
    explicit RecordingControl(RDSessionInformation& record) : SessionControl(record), m_Record(record) {}
    void EndSession(uint32_t reason) override
    {
        ends.push_back(reason);
        m_Record.MeetingRouterAuthenticationMember->GetAttemptCount();
    }
    std::vector<uint32_t> ends;

private:
    RDSessionInformation& m_Record;
};

BCommand Challenge(uint32_t value)
{
    BCommand challenge(MeetingRouterAuthentication::kTypeChallenge, MeetingRouterAuthentication::kCommandClass);
    challenge.SetParamU32(MeetingRouterAuthentication::kParamChallenge, value);
    return challenge;
}

BCommand NewPassword(const std::wstring& password)
{
    BCommand answer(MeetingRouterAuthentication::kTypeNewPassword, BCommand::ClassSessionControl);
    if (!password.empty())
        answer.SetParamString(MeetingRouterAuthentication::kParamNewPassword, password);
    return answer;
}

class MeetingRouterAuthenticationTest : public ::testing::Test {
protected:
    MeetingRouterAuthenticationTest()
    {
        record->RemoteSessionID = kRemoteSessionID;
        record->IsMeeting = true;
        record->RDSessionID = kGuiSession;
        record->OwnID = kOwnID;
        record->ParticipantName = L"Ada";
        record->MeetingBlock.Password = kPassword;
        record->MeetingBlock.SaltWord = kSalt;
        record->MeetingBlock.LoggedInAccountID = 31;
        record->MeetingBlock.AccountPicture = BCommand(1).Serialize();
        auto ipcHandler = std::make_unique<RecordingIPC>(*record);
        ipc = ipcHandler.get();
        record->IPCHandlerMember = std::move(ipcHandler);
        auto sessionControl = std::make_unique<RecordingControl>(*record);
        control = sessionControl.get();
        record->SessionControlMember = std::move(sessionControl);
        record->MeetingAuthenticationSenderMember->NotifySignal.connect(
            [this](BCommand& command) { toRouter.push_back(command); });
    }

    MeetingRouterAuthentication& Member() { return *record->MeetingRouterAuthenticationMember; }

    std::vector<SentCommand> ToGui(uint8_t type) const
    {
        std::vector<SentCommand> found;
        for (const SentCommand& sent : ipc->sent)
            if (sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSessionControl && sent.command.GetType() == type)
                found.push_back(sent);
        return found;
    }
    std::vector<SentCommand> Prompts() const { return ToGui(MeetingRouterAuthentication::kTypeNewPassword); }

    // Meeting state 0 to the GUI and the end with reason 17, each exactly once.
    void ExpectAbandonedOnce() const
    {
        const auto states = ToGui(rdnetwork::MeetingInfo::kTypeMeetingState);
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(states[0].command.GetParamU32(rdnetwork::MeetingInfo::kParamMeetingState).value, 0u);
        EXPECT_EQ(control->ends, std::vector<uint32_t>{17});
    }

    void ExpectProof(const BCommand& sent, const std::wstring& password, uint32_t challenge) const
    {
        EXPECT_EQ(sent.GetType(), MeetingRouterAuthentication::kTypeAuthentication);
        EXPECT_EQ(ToBytes(sent.GetParam(MeetingRouterAuthentication::kParamProof)),
                  ToBytes(rdnetwork::MeetingRouterProof(password, kSalt, kOwnID, challenge)));
    }

    rdtest::LogCapture log;
    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<RDSessionInformation> record = registry.CreateSession(0);
    RecordingIPC* ipc = nullptr;
    RecordingControl* control = nullptr;
    std::vector<BCommand> toRouter;
};

TEST(MeetingRouterProof, MatchesAnIndependentDerivationAndDependsOnEveryInput)
{
    // PBKDF2-HMAC-SHA-1 x1000 three times over, computed with another implementation.
    const Bytes expected = {0xb4, 0xa1, 0xc0, 0x71, 0xa2, 0x11, 0xbf, 0x2a, 0xc8, 0x16, 0x91,
                            0x79, 0x28, 0xa9, 0x91, 0x8e, 0x11, 0xb8, 0x1a, 0xf2, 0xfe, 0xca,
                            0x20, 0x8d, 0x9f, 0x2a, 0x39, 0x9a, 0x2a, 0x5d, 0x02, 0xcb};
    const Bytes proof = ToBytes(rdnetwork::MeetingRouterProof(kPassword, kSalt, kOwnID, 0xDEADBEEF));
    EXPECT_EQ(proof, expected);
    EXPECT_EQ(ToBytes(rdnetwork::MeetingRouterProof(kPassword, kSalt, kOwnID, 0xDEADBEEF)), proof);
    EXPECT_NE(ToBytes(rdnetwork::MeetingRouterProof(kPassword, kSalt + 1, kOwnID, 0xDEADBEEF)), proof);
    EXPECT_NE(ToBytes(rdnetwork::MeetingRouterProof(kPassword, kSalt, kOwnID + 1, 0xDEADBEEF)), proof);
    EXPECT_NE(ToBytes(rdnetwork::MeetingRouterProof(kPassword, kSalt, kOwnID, 0xDEADBEF0)), proof);
    EXPECT_NE(ToBytes(rdnetwork::MeetingRouterProof(L"Geheim-\u00df2", kSalt, kOwnID, 0xDEADBEEF)), proof);
}

TEST_F(MeetingRouterAuthenticationTest, TheFirstChallengeIsAnsweredWithTheStoredPasswordAndTheSessionsIdentity)
{
    record->MeetingBlock.SessionModeFlag = 7;
    record->ClassicSessionValue = 9;
    Member().Received_RouterAuthentication(Challenge(0xDEADBEEF));

    ASSERT_EQ(toRouter.size(), 1u);
    const BCommand& sent = toRouter[0];
    ExpectProof(sent, kPassword, 0xDEADBEEF);
    EXPECT_EQ(sent.GetParamU32(MeetingRouterAuthentication::kParamVersion).value, 25u);
    EXPECT_EQ(sent.GetParamU32(MeetingRouterAuthentication::kParamConnectSession).value, 7u);
    EXPECT_EQ(sent.GetParamU32(MeetingRouterAuthentication::kParamClassicSession).value, 9u);
    EXPECT_EQ(ToBytes(sent.GetParam(MeetingRouterAuthentication::kParamParticipant)),
              ToBytes(record->ParticipantManagerMember->GetMyParticipantIdentifier().ToBuffer()));
    EXPECT_EQ(sent.GetParamString(MeetingRouterAuthentication::kParamDisplayName).value, L"Ada");
    EXPECT_EQ(sent.GetParamU32(MeetingRouterAuthentication::kParamAccountID).value, 31u);
    EXPECT_EQ(ToBytes(sent.GetParam(MeetingRouterAuthentication::kParamAccountPicture)),
              ToBytes(record->MeetingBlock.AccountPicture));
    EXPECT_TRUE(Prompts().empty());
    EXPECT_EQ(Member().GetAttemptCount(), 1u);

    // Without a connect-session or classic-session value the parameter is left out; a missing
    // challenge counts as 0.
    record->MeetingBlock.SessionModeFlag = 0;
    record->ClassicSessionValue = 0;
    Member().SendRouterAuthentication(kPassword);
    ASSERT_EQ(toRouter.size(), 2u);
    EXPECT_FALSE(toRouter[1].HasParam(MeetingRouterAuthentication::kParamConnectSession));
    EXPECT_FALSE(toRouter[1].HasParam(MeetingRouterAuthentication::kParamClassicSession));
    auto other = registry.CreateSession(0);
    other->IsMeeting = true;
    other->MeetingBlock.Password = kPassword;
    other->MeetingBlock.SaltWord = kSalt;
    other->OwnID = kOwnID;
    std::vector<BCommand> fromOther;
    other->MeetingAuthenticationSenderMember->NotifySignal.connect([&](BCommand& c) { fromOther.push_back(c); });
    other->MeetingRouterAuthenticationMember->Received_RouterAuthentication(
        BCommand(MeetingRouterAuthentication::kTypeChallenge, MeetingRouterAuthentication::kCommandClass));
    ASSERT_EQ(fromOther.size(), 1u);
    ExpectProof(fromOther[0], kPassword, 0);
}

TEST_F(MeetingRouterAuthenticationTest, RepeatedChallengesPromptTheGuiWithTheFailedAttemptsAndTakeItsPassword)
{
    Member().Received_RouterAuthentication(Challenge(1001));
    Member().Received_RouterAuthentication(Challenge(1002));
    ASSERT_EQ(Prompts().size(), 1u);
    EXPECT_EQ(Prompts()[0].mask, IPCHandler::kGuiProcess);
    EXPECT_EQ(Prompts()[0].command.GetParamU32(MeetingRouterAuthentication::kParamGuiSession).value, kGuiSession);
    EXPECT_EQ(Prompts()[0].command.GetParamU32(MeetingRouterAuthentication::kParamFailedAttempts).length, 0u)
        << "one failed attempt is not counted out";
    EXPECT_EQ(toRouter.size(), 1u) << "the second challenge waits for the user";

    Member().Received_NewPassword(NewPassword(L"zweites"));
    ASSERT_EQ(toRouter.size(), 2u);
    ExpectProof(toRouter[1], L"zweites", 1002);
    EXPECT_EQ(record->MeetingBlock.Password, L"zweites") << "the hand-over later carries the new one";

    Member().Received_RouterAuthentication(Challenge(1003));
    ASSERT_EQ(Prompts().size(), 2u);
    EXPECT_EQ(Prompts()[1].command.GetParamU32(MeetingRouterAuthentication::kParamFailedAttempts).value, 2u);
    EXPECT_EQ(Member().GetAttemptCount(), 3u);
    EXPECT_TRUE(control->ends.empty());
    EXPECT_TRUE(ToGui(rdnetwork::MeetingInfo::kTypeMeetingState).empty());
}

TEST_F(MeetingRouterAuthenticationTest, EveryWayOfGivingUpReportsStateZeroAndEndsTheSessionOnce)
{
    // The user's cancel: later challenges and passwords change nothing.
    Member().Received_RouterAuthentication(Challenge(1));
    Member().Received_RouterAuthentication(Challenge(2));
    Member().Received_NewPassword(NewPassword(L""));
    ExpectAbandonedOnce();
    Member().Received_RouterAuthentication(Challenge(3));
    Member().Received_NewPassword(NewPassword(L"late"));
    ExpectAbandonedOnce();
    EXPECT_EQ(Prompts().size(), 1u);
    EXPECT_EQ(toRouter.size(), 1u);
    EXPECT_EQ(Member().GetAttemptCount(), 2u);
}

TEST_F(MeetingRouterAuthenticationTest, WithoutAGuiSessionTheSecondChallengeEndsTheSession)
{
    record->RDSessionID = 0;
    Member().Received_RouterAuthentication(Challenge(1));
    Member().Received_RouterAuthentication(Challenge(2));
    ExpectAbandonedOnce();
    EXPECT_TRUE(Prompts().empty());
    EXPECT_EQ(Member().GetAttemptCount(), 2u) << "counted after giving up as well";
    EXPECT_EQ(rdtest::CountContaining(
                  log.Lines(), "MeetingRouterAuthentication[4242]::Received_RouterAuthentication() RDSession "
                               "unknown, aborting"),
              1);
}

TEST_F(MeetingRouterAuthenticationTest, TheOrvatineModuleGivesUpAtTheSecondChallenge)
{
    const uint32_t before = rdhelper::GetModuleType();
    rdhelper::SetModuleType(2);
    Member().Received_RouterAuthentication(Challenge(1));
    Member().Received_RouterAuthentication(Challenge(2));
    rdhelper::SetModuleType(before ? before : 1);
    ExpectAbandonedOnce();
    EXPECT_TRUE(Prompts().empty());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(),
                                      "MeetingRouterAuthentication[4242]::Received_RouterAuthentication() Password "
                                      "was wrong in Orvatine. Should not happend with MeetingPelloquin!"),
              1);
}

TEST_F(MeetingRouterAuthenticationTest, ARouterThatKeepsChallengingIsAnsweredUpToTheCap)
{
    Member().Received_RouterAuthentication(Challenge(1));
    for (uint32_t i = 2; i <= MeetingRouterAuthentication::kMaxChallenges + 3; ++i) {
        Member().Received_RouterAuthentication(Challenge(i));
        Member().Received_NewPassword(NewPassword(L"try" + std::to_wstring(i)));
    }
    EXPECT_EQ(toRouter.size(), MeetingRouterAuthentication::kMaxChallenges);
    EXPECT_EQ(Member().GetAttemptCount(), MeetingRouterAuthentication::kMaxChallenges);
    ExpectAbandonedOnce();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "challenges answered, giving up"), 1);
}

TEST_F(MeetingRouterAuthenticationTest, AChallengeToASessionThatIsNoMeetingChangesNothing)
{
    record->IsMeeting = false;
    // A router can repeat it at will: the line goes through the session's repeat limiter.
    for (uint32_t i = 0; i < 3 * rdhelper::LogRepeatLimiter::kLinesPerWindow; ++i)
        Member().Received_RouterAuthentication(Challenge(i));
    EXPECT_TRUE(toRouter.empty());
    EXPECT_TRUE(ipc->sent.empty());
    EXPECT_TRUE(control->ends.empty());
    EXPECT_EQ(Member().GetAttemptCount(), 0u);
    const auto lines = rdtest::CountContaining(log.Lines(), "is not a meeting, ignored");
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

TEST_F(MeetingRouterAuthenticationTest, NoSecretReachesTheLog)
{
    // Every path that logs, at the most verbose level.
    Member().Received_RouterAuthentication(Challenge(0xDEADBEEF));
    Member().Received_RouterAuthentication(Challenge(0xCAFEF00D));
    Member().Received_NewPassword(NewPassword(L"SecondSecret"));
    record->RDSessionID = 0;
    Member().Received_RouterAuthentication(Challenge(0xFEEDFACE));

    ASSERT_NE(log.Text().find("RDSession unknown, aborting"), std::string::npos);
    const auto hex = [](const Bytes& bytes) {
        std::string out;
        char digits[3];
        for (uint8_t b : bytes) {
            std::snprintf(digits, sizeof digits, "%02x", b);
            out += digits;
        }
        return out;
    };
    // In any case: the password (UTF-8), the challenges (decimal and hex) and the proofs (hex).
    std::string lower = log.Text();
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const std::string secrets[] = {
        "geheim", "secondsecret", "3735928559", "deadbeef", "3405705229", "cafef00d", "4277009102", "feedface",
        hex(ToBytes(rdnetwork::MeetingRouterProof(kPassword, kSalt, kOwnID, 0xDEADBEEF))).substr(0, 8),
        hex(ToBytes(rdnetwork::MeetingRouterProof(L"SecondSecret", kSalt, kOwnID, 0xCAFEF00D))).substr(0, 8),
    };
    for (const std::string& secret : secrets)
        EXPECT_EQ(lower.find(secret), std::string::npos) << secret;
}

// A password is taken only as the answer to an open prompt: one the GUI sends unasked, or a second
// answer to one prompt, sends no proof and leaves the session's password alone.
TEST_F(MeetingRouterAuthenticationTest, APasswordIsTakenOnlyOnceForEachPrompt)
{
    const std::wstring stored = record->MeetingBlock.Password;
    Member().Received_NewPassword(NewPassword(L"unasked"));
    Member().Received_RouterAuthentication(Challenge(1));
    Member().Received_NewPassword(NewPassword(L"unasked"));
    EXPECT_EQ(toRouter.size(), 1u);
    EXPECT_EQ(record->MeetingBlock.Password, stored);

    Member().Received_RouterAuthentication(Challenge(2));
    ASSERT_EQ(Prompts().size(), 1u);
    Member().Received_NewPassword(NewPassword(L"zweites"));
    Member().Received_NewPassword(NewPassword(L"drittes"));
    Member().Received_NewPassword(NewPassword(L""));
    ASSERT_EQ(toRouter.size(), 2u);
    ExpectProof(toRouter[1], L"zweites", 2);
    EXPECT_EQ(record->MeetingBlock.Password, L"zweites");
    EXPECT_TRUE(control->ends.empty());
}

} // namespace
} // namespace meetingrouterauthenticationtest
