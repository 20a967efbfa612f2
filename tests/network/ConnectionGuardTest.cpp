/*
 * Exercises the guard that decides which incoming remote controls, hosted meetings, joined
 * meetings and video calls may exist side by side in one OS session. A token records what its
 * holder has registered; the tests pass tokens through register, convert, move and release, and
 * read the outcome from the queries, the state lines and the log. The plain tests use a guard of
 * their own. The fixture tests reach the process-wide guard through a session record, which
 * supplies the OS session and the meeting identifier, and keep apart by using different OS session
 * numbers.
 */
#include "network/ConnectionGuard.h"

#include "core/TextConversion.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace connectionguardtest {
namespace {

using rdhelper::MeetingIdentifier;
using rdnetwork::CConnectionGuard;
using Token = rdnetwork::ConnectionGuardToken;

// Different texts can give the same number: "m123" and "m00-000-123" both stand for 123, which the
// test of taken numbers relies on.
MeetingIdentifier Meeting(const std::wstring& text) { return MeetingIdentifier(text); }

const MeetingIdentifier kM123 = Meeting(L"m123");
const MeetingIdentifier kM456 = Meeting(L"m456");

// Converts the guard's wide lines to UTF-8 so that they compare with plain string literals and
// print readably when an expectation fails.
std::vector<std::string> Lines(const CConnectionGuard& guard)
{
    std::vector<std::string> lines;
    for (const std::wstring& line : guard.StateLines())
        lines.push_back(rdhelper::WStringToUtf8(line));
    return lines;
}

// With nothing registered the guard reports this single line rather than an empty list, so a test
// for the empty state compares against one element.
constexpr const char* kNoRestrictions = "ConnectionGuard: no restrictions";

TEST(ConnectionGuard, IncomingRemoteControlIsCountedPerOSSessionAndOncePerToken)
{
    CConnectionGuard guard;
    Token first, second, third;
    ASSERT_TRUE(guard.RegisterIncomingRemoteControl(501, first));
    // The token already counts in 501, so the call succeeds without raising the count. Three
    // successful calls with two tokens therefore give 2, not 3.
    ASSERT_TRUE(guard.RegisterIncomingRemoteControl(501, first)) << "already registered";
    ASSERT_TRUE(guard.RegisterIncomingRemoteControl(501, second));
    EXPECT_EQ(guard.GetIncomingRemoteControlCount(501), 2u);
    ASSERT_TRUE(guard.RegisterIncomingRemoteControl(502, third));
    EXPECT_EQ(Lines(guard),
              std::vector<std::string>{"ConnectionGuard: incoming remote control in sessions: 501(2) 502(1)"});

    guard.Release(501, second);
    // Release also resets the caller's token, which is what lets the same token object register
    // afresh later.
    EXPECT_EQ(second.kind, Token::kNone);
    EXPECT_EQ(guard.GetIncomingRemoteControlCount(501), 1u);
    guard.Release(502, third);
    EXPECT_EQ(Lines(guard), std::vector<std::string>{"ConnectionGuard: incoming remote control in sessions: 501(1)"});
    guard.Release(501, first);
    // The last release removes the OS session's entry; a leftover "501(0)" would show in the state
    // line below.
    EXPECT_FALSE(guard.HasIncomingRemoteControl(501));
    EXPECT_EQ(Lines(guard), std::vector<std::string>{kNoRestrictions});
}

TEST(ConnectionGuard, HostingAndIncomingRemoteControlExcludeEachOtherInOneOSSessionOnly)
{
    CConnectionGuard guard;
    Token incoming, host, join;
    ASSERT_TRUE(guard.RegisterIncomingRemoteControl(501, incoming));
    EXPECT_FALSE(guard.RegisterHostedMeeting(501, host, kM123));
    // A refused registration leaves the token empty, so the same object can be used for the
    // successful attempt further down.
    EXPECT_EQ(host.kind, Token::kNone);
    EXPECT_TRUE(guard.RegisterJoinedMeeting(501, kM123, join)) << "remote control does not prevent joining";
    // The incoming registration has to go before hosting is tried again, because as long as it
    // counts in 501 the guard refuses to host there.
    guard.Release(501, incoming);
    guard.Release(501, join);

    ASSERT_TRUE(guard.RegisterHostedMeeting(501, host, kM123));
    // Success here answers for the token, which already hosts in 501. A fresh token asking for the
    // same number in the same OS session is refused a few lines below.
    EXPECT_TRUE(guard.RegisterHostedMeeting(501, host, kM456)) << "already hosting";
    Token other, elsewhere, secondHost;
    EXPECT_FALSE(guard.RegisterIncomingRemoteControl(501, other));
    EXPECT_FALSE(guard.RegisterHostedMeeting(501, secondHost, kM456)) << "one hosted meeting per OS session";
    EXPECT_TRUE(guard.RegisterIncomingRemoteControl(502, elsewhere));
    // The refused attempt above must leave no trace: a count raised before the check and not taken
    // back would show as 1 here.
    EXPECT_EQ(guard.GetIncomingRemoteControlCount(501), 0u);
}

TEST(ConnectionGuard, AMeetingNumberIsTakenOncePerOSSession)
{
    CConnectionGuard guard;
    Token joined, again, sameNumber, other, call, host;
    ASSERT_TRUE(guard.RegisterJoinedMeeting(501, kM123, joined));
    EXPECT_FALSE(guard.RegisterJoinedMeeting(501, kM123, again));
    EXPECT_FALSE(guard.RegisterJoinedMeeting(501, Meeting(L"m00-000-123"), sameNumber)) << "by number, not text";
    // Joined meetings and video calls share the numbers of an OS session, so a call cannot take
    // 123 while a joined meeting holds it.
    EXPECT_FALSE(guard.RegisterJoinedVideoCall(501, kM123, call));
    EXPECT_TRUE(guard.RegisterJoinedMeeting(502, kM123, other));

    ASSERT_TRUE(guard.RegisterHostedMeeting(503, host, kM456));
    // The token is still empty from its refusal above. A hosted meeting blocks joining its own
    // number just as a joined one does.
    EXPECT_FALSE(guard.RegisterJoinedMeeting(503, kM456, again));
    // The call token was refused in 501 and holds nothing, so it is free to register here.
    ASSERT_TRUE(guard.RegisterJoinedVideoCall(504, kM456, call));
    Token secondCall;
    // The number 123 is free in 504, which leaves the limit of one call as the sole ground for the
    // refusal.
    EXPECT_FALSE(guard.RegisterJoinedVideoCall(504, kM123, secondCall)) << "one video call per OS session";
    EXPECT_FALSE(guard.RegisterJoinedMeeting(504, kM456, again));
}

// Texts A, C, D and B in that order, each entry in ascending OS session; a meeting whose number
// is not known yet is "?".
TEST(ConnectionGuard, TheStateLinesNameEachKindInTheirOrder)
{
    // The registrations run in an order unlike the expected lines, across kinds, across OS
    // sessions and within 503, where 456 comes before 123. Output in order of insertion would
    // therefore fail the comparison.
    CConnectionGuard guard;
    Token host, joinA, joinB, joinOther, incoming, call;
    ASSERT_TRUE(guard.RegisterJoinedVideoCall(505, kM123, call));
    ASSERT_TRUE(guard.RegisterIncomingRemoteControl(502, incoming));
    ASSERT_TRUE(guard.RegisterJoinedMeeting(503, kM456, joinB));
    ASSERT_TRUE(guard.RegisterJoinedMeeting(503, kM123, joinA));
    ASSERT_TRUE(guard.RegisterJoinedMeeting(500, kM456, joinOther));
    ASSERT_TRUE(guard.RegisterHostedMeeting(501, host, rdnetwork::PlaceholderMeetingIdentifier()));
    EXPECT_EQ(Lines(guard), (std::vector<std::string>{
                                "ConnectionGuard: hosted meetings in sessions: 501(?)",
                                "ConnectionGuard: joined meetings in sessions: 500(m00-000-456) 503(m00-000-123, "
                                "m00-000-456)",
                                "ConnectionGuard: incoming remote control in sessions: 502(1)",
                                "ConnectionGuard: joined VC in sessions: 505(m00-000-123)",
                            }));

    // The master named the new meeting: the hosted entry follows, the token keeps its placeholder.
    guard.UpdateHostedMeeting(501, kM456, host);
    EXPECT_TRUE(guard.IsHostedMeeting(501, kM456));
    // The guard's entry now says 456 while the token still says 0. Code that wants the hosted
    // number has to ask the guard or the record, not the token.
    EXPECT_EQ(host.identifier.GetNumber(), 0);

    // The first pair fixes the element type for the braced pairs after it. The host token is
    // released with number 0 against an entry of 456, so releasing a hosted meeting must not
    // depend on the two numbers matching.
    for (auto [os, token] : {std::pair{505u, &call}, {502u, &incoming}, {503u, &joinA}, {503u, &joinB},
                             {500u, &joinOther}, {501u, &host}})
        guard.Release(os, *token);
    EXPECT_EQ(Lines(guard), std::vector<std::string>{kNoRestrictions});
}

TEST(ConnectionGuard, TheStateIsLoggedAtLevel100OnEveryChange)
{
    // The capture has to exist before the guard does, so that the counts below cover the whole
    // life of the guard.
    rdtest::LogCapture log(rdhelper::LogLevel::Info);
    CConnectionGuard guard;
    Token first, second;
    guard.RegisterIncomingRemoteControl(501, first);
    guard.RegisterIncomingRemoteControl(501, second);
    guard.Release(501, second);
    const auto lines = log.Lines();
    // The count goes 1, 2, 1 over the two registrations and the release, so the line with 501(1)
    // is logged twice and the one with 501(2) once.
    EXPECT_EQ(rdtest::CountContaining(lines, "ConnectionGuard: incoming remote control in sessions: 501(1)"), 2);
    EXPECT_EQ(rdtest::CountContaining(lines, "ConnectionGuard: incoming remote control in sessions: 501(2)"), 1);
    guard.Release(501, first);
    // Exactly one such line means that the last release wrote it and that creating the guard
    // logged no empty state.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), kNoRestrictions), 1);
}

TEST(ConnectionGuard, AHostedMeetingTurnsIntoAJoinedOneAndAJoinedOneIntoTheVideoCall)
{
    CConnectionGuard guard;
    Token token;
    ASSERT_TRUE(guard.RegisterHostedMeeting(501, token, kM123));
    guard.ConvertHostedToJoined(501, token);
    EXPECT_EQ(token.kind, Token::kJoinedMeeting);
    EXPECT_FALSE(guard.IsHostedMeeting(501, kM123));
    EXPECT_TRUE(guard.IsJoinedMeeting(501, kM123));
    Token host;
    // The meeting 123 is still joined in 501, but the conversion has freed the hosting place, so a
    // second token can host another number beside it.
    EXPECT_TRUE(guard.RegisterHostedMeeting(501, host, kM456)) << "the hosted entry holds none";

    ASSERT_TRUE(guard.ConvertJoinedToVideoCall(501, kM123, token));
    EXPECT_EQ(token.kind, Token::kJoinedVideoCall);
    EXPECT_TRUE(guard.IsJoinedVideoCall(501, kM123));
    EXPECT_FALSE(guard.IsJoinedMeeting(501, kM123));
    EXPECT_EQ(guard.GetJoinedVideoCallIdentifier(501).GetNumber(), 123);
    // For a token that already is the video call the number passed is not compared: 456 succeeds
    // although the call is 123.
    EXPECT_TRUE(guard.ConvertJoinedToVideoCall(501, kM456, token)) << "already the call";

    Token joined;
    ASSERT_TRUE(guard.RegisterJoinedMeeting(502, kM456, joined));
    Token calling;
    ASSERT_TRUE(guard.RegisterJoinedVideoCall(502, kM123, calling));
    // OS session 502 has both a joined meeting, 456, and a call, 123. Converting would make a
    // second call, so the guard refuses.
    EXPECT_FALSE(guard.ConvertJoinedToVideoCall(502, kM456, joined)) << "the OS session has its call";
    // The token was registered in 502. The guard looks for the joined meeting in the OS session it
    // is given and finds none in 503.
    EXPECT_FALSE(guard.ConvertJoinedToVideoCall(503, kM456, joined)) << "not joined there";
    // An OS session without a call yields an identifier with number 0 rather than an error, so
    // callers have to treat 0 as no call.
    EXPECT_EQ(guard.GetJoinedVideoCallIdentifier(503).GetNumber(), 0);
}

TEST(ConnectionGuard, ReleasingWhatAnOSSessionNoLongerHoldsChangesOnlyTheToken)
{
    CConnectionGuard guard;
    Token held;
    ASSERT_TRUE(guard.RegisterJoinedMeeting(501, kM123, held));
    // Built by hand to claim a call that 501 does not have, as a token would whose entry has
    // already gone.
    Token stale(Token::kJoinedVideoCall, kM456);
    guard.Release(501, stale);
    EXPECT_EQ(stale.kind, Token::kNone);
    Token staleIncoming(Token::kIncomingRemoteControl, rdnetwork::PlaceholderMeetingIdentifier());
    guard.Release(502, staleIncoming);
    // There is no count to take from in 502. The count is unsigned, so lowering it without a check
    // would wrap to a huge value instead of staying 0.
    EXPECT_EQ(guard.GetIncomingRemoteControlCount(502), 0u);
    EXPECT_EQ(Lines(guard), std::vector<std::string>{"ConnectionGuard: joined meetings in sessions: 501(m00-000-123)"});
}

// A token that takes a registration of another kind gives up the one it held: left behind, that
// one would block its OS session until the process ends.
TEST(ConnectionGuard, ATokenGivesUpItsEarlierRegistrationWhenItTakesAnother)
{
    CConnectionGuard guard;
    Token token;
    // One token passes through joined, video call, incoming and joined again in 501. After each
    // change the test checks that the previous registration is gone.
    ASSERT_TRUE(guard.RegisterJoinedMeeting(501, kM123, token));
    ASSERT_TRUE(guard.RegisterJoinedVideoCall(501, kM456, token));
    EXPECT_FALSE(guard.IsJoinedMeeting(501, kM123));
    ASSERT_TRUE(guard.RegisterIncomingRemoteControl(501, token));
    EXPECT_FALSE(guard.IsJoinedVideoCall(501, kM456));
    Token other;
    // A second token can take the very call the first one gave up, which shows that both the call
    // place and the number 456 are free again.
    EXPECT_TRUE(guard.RegisterJoinedVideoCall(501, kM456, other));
    ASSERT_TRUE(guard.RegisterJoinedMeeting(501, kM123, token));
    EXPECT_EQ(guard.GetIncomingRemoteControlCount(501), 0u);
    Token host;
    // Hosting is refused where incoming remote control counts, so this success confirms that the
    // token's incoming registration was released. The number 789 differs from the joined 123 and
    // the call 456.
    EXPECT_TRUE(guard.RegisterHostedMeeting(501, host, Meeting(L"m789")));

    // A joined meeting becomes the hosted one when the session asks to host.
    Token guest;
    ASSERT_TRUE(guard.RegisterJoinedMeeting(502, kM123, guest));
    ASSERT_TRUE(guard.RegisterHostedMeeting(502, guest, kM456));
    // The entry keeps the number the token had joined with, 123; the 456 passed to the call is not
    // used.
    EXPECT_TRUE(guard.IsHostedMeeting(502, kM123));
    EXPECT_FALSE(guard.IsJoinedMeeting(502, kM123));
}

// Only what the moving token holds leaves the old OS session.
TEST(ConnectionGuard, MovingIncomingRemoteControlTakesOnlyTheTokensOwnCount)
{
    CConnectionGuard guard;
    Token moving, staying, neverCounted;
    ASSERT_TRUE(guard.RegisterIncomingRemoteControl(501, moving));
    ASSERT_TRUE(guard.RegisterIncomingRemoteControl(501, staying));
    // Takes one from the 2 in 501 and adds one in 502. Moving the whole OS session's count would
    // also carry off the registration of the token that stays.
    guard.MoveIncomingRemoteControl(501, 502, moving);
    EXPECT_EQ(guard.GetIncomingRemoteControlCount(501), 1u);
    EXPECT_EQ(guard.GetIncomingRemoteControlCount(502), 1u);
    EXPECT_EQ(moving.kind, Token::kIncomingRemoteControl);
    // This token has registered nothing. The 1 left in 501 belongs to the staying token and must
    // not be taken, yet the call still registers the token in 503.
    guard.MoveIncomingRemoteControl(501, 503, neverCounted);
    EXPECT_EQ(guard.GetIncomingRemoteControlCount(501), 1u);
    EXPECT_EQ(guard.GetIncomingRemoteControlCount(503), 1u);
}

class GuardEndRecorder : public rdnetwork::SessionControl {
public:
    using SessionControl::SessionControl;
    // Keeps the reason instead of ending anything, so a test can check both how often an end was
    // asked for and why.
    void EndSession(uint32_t reason) override { reasons.push_back(reason); }
    std::vector<uint32_t> reasons;
};

// The records' guards share the process's; each test here takes OS sessions of its own.
class LocalConnectionGuardTest : public ::testing::Test {
protected:
    LocalConnectionGuardTest() { rdnetwork::RDSessionInformationManager::CreateInstance(); }
    ~LocalConnectionGuardTest() override { rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown(); }

    // Builds a record in the given OS session whose control member is the recorder. The raw
    // pointer is noted before ownership moves into the record, since the unique pointer is empty
    // afterwards.
    std::shared_ptr<rdnetwork::RDSessionInformation> Record(int32_t os, const std::wstring& meeting)
    {
        auto record = rdnetwork::RDSessionInformationManager::GetInstance()->CreateSession(0);
        record->OSSessionID = os;
        record->MeetingBlock.Identifier = Meeting(meeting);
        auto ends = std::make_unique<GuardEndRecorder>(*record);
        endsOf[record.get()] = ends.get();
        record->SessionControlMember = std::move(ends);
        return record;
    }

    // Points to recorders owned by their records, so an entry may be used only while its record is
    // alive.
    std::map<rdnetwork::RDSessionInformation*, GuardEndRecorder*> endsOf;
    const std::shared_ptr<CConnectionGuard> guard = CConnectionGuard::GetInstance();
};

TEST_F(LocalConnectionGuardTest, TheSessionsOwnRegistrationGoesWithItsEnd)
{
    EXPECT_EQ(CConnectionGuard::GetInstance(), guard) << "one guard per process";
    const auto host = Record(7101, MeetingIdentifier::NewMeetingText);
    ASSERT_TRUE(host->LocalConnectionGuardMember->TryHostMeeting());
    // A second record in the same OS session is refused, first for hosting because one hosted
    // meeting exists, then for incoming remote control because the two exclude each other.
    EXPECT_FALSE(Record(7101, MeetingIdentifier::NewMeetingText)->LocalConnectionGuardMember->TryHostMeeting());
    EXPECT_FALSE(Record(7101, L"")->LocalConnectionGuardMember->TryIncomingRemoteControl());
    // UpdateHostedMeeting takes no arguments and works from the record, so the new identifier has
    // to be in place before the call.
    host->MeetingBlock.Identifier = kM123;
    host->LocalConnectionGuardMember->UpdateHostedMeeting();
    EXPECT_TRUE(guard->IsHostedMeeting(7101, kM123));

    // Joining is allowed beside a hosted meeting as long as the numbers differ, here 456 against
    // 123.
    const auto joined = Record(7101, L"m456");
    ASSERT_TRUE(joined->LocalConnectionGuardMember->TryJoinMeeting());
    host->LocalConnectionGuardMember->Shutdown();
    EXPECT_FALSE(guard->IsHostedMeeting(7101, kM123));
    joined->LocalConnectionGuardMember->Shutdown();
    EXPECT_FALSE(guard->IsJoinedMeeting(7101, kM456));
    EXPECT_EQ(joined->LocalConnectionGuardMember->GetToken().kind, Token::kNone);
}

TEST_F(LocalConnectionGuardTest, AVideoCallOfANewMeetingTakesTheNumberTheMasterGave)
{
    const auto call = Record(7102, MeetingIdentifier::NewMeetingText);
    ASSERT_TRUE(call->LocalConnectionGuardMember->TryJoinVideoCall());
    EXPECT_EQ(call->LocalConnectionGuardMember->GetVideoCallIdentifier().GetNumber(), 0);
    call->MeetingBlock.Identifier = kM456;
    call->LocalConnectionGuardMember->UpdateVideoCall();
    EXPECT_EQ(call->LocalConnectionGuardMember->GetVideoCallIdentifier().GetNumber(), 456);
    // The token follows the new number here, whereas the token of a hosted meeting keeps its
    // placeholder when the guard is updated.
    EXPECT_EQ(call->LocalConnectionGuardMember->GetToken().identifier.GetNumber(), 456);
    call->LocalConnectionGuardMember->Release();
    EXPECT_EQ(guard->GetJoinedVideoCallIdentifier(7102).GetNumber(), 0);
}

TEST_F(LocalConnectionGuardTest, ARefusedChangeIntoTheVideoCallEndsTheSessionWithReason17)
{
    const auto busy = Record(7103, L"m123");
    // Takes the one call place of OS session 7103, so the conversion further down has to be
    // refused.
    ASSERT_TRUE(busy->LocalConnectionGuardMember->TryJoinVideoCall());
    const auto joined = Record(7103, L"m456");
    ASSERT_TRUE(joined->LocalConnectionGuardMember->TryJoinMeeting());
    joined->LocalConnectionGuardMember->JoinedToVideoCall();
    EXPECT_THAT(joined->MeetingInfoMember->Log.Calls(), ::testing::ElementsAre("SendMeetingState"));
    EXPECT_EQ(endsOf.at(joined.get())->reasons, std::vector<uint32_t>{17});

    busy->LocalConnectionGuardMember->Release();
    // The joined registration survived the refusal, so once the place is free the same record can
    // convert. The list of reasons still holds the single 17 from before.
    joined->LocalConnectionGuardMember->JoinedToVideoCall();
    EXPECT_EQ(endsOf.at(joined.get())->reasons, std::vector<uint32_t>{17});
    EXPECT_TRUE(guard->IsJoinedVideoCall(7103, kM456));
    joined->LocalConnectionGuardMember->Release();
}

TEST_F(LocalConnectionGuardTest, AMoveToAnotherOSSessionTakesTheIncomingRegistrationAlong)
{
    const auto incoming = Record(7104, L"");
    ASSERT_TRUE(incoming->LocalConnectionGuardMember->TryIncomingRemoteControl());
    incoming->LocalConnectionGuardMember->MoveToOSSession(7105);
    EXPECT_EQ(guard->GetIncomingRemoteControlCount(7104), 0u);
    EXPECT_EQ(guard->GetIncomingRemoteControlCount(7105), 1u);
    // The move is given the new OS session and leaves the record's field to the caller. It is set
    // before Shutdown so that the record names the OS session that now holds the registration.
    incoming->OSSessionID = 7105;
    incoming->LocalConnectionGuardMember->Shutdown();
    EXPECT_EQ(guard->GetIncomingRemoteControlCount(7105), 0u);
}

} // namespace

} // namespace connectionguardtest
