// The asking side of join requests: the bytes of a request and of its envelope to the service,
// the waiting notice with its withdrawal, the answer notices by code and by group, the time-out on the I/O worker
// with its box built on the main thread, the withdrawal, and the bound of waiting requests.
#include "gui/buddy/JoinRequestSending.h"

#include "core/BCommand.h"
#include "gui/buddy/CInvitePartnerToSession.h"
#include "gui/buddy/JoinRequestCommands.h"
#include "gui/buddy/PelloquinTexts.h"
#include "gui/shell/LocalizedStrings.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/format.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace joinrequestsendingtest {
namespace {

using rdgui::InvitedPartnerData;
using rdgui::JoinAnswer;
using rdgui::JoinRequest;
using rdgui::JoinRequestSending;
using rdhelper::BCommand;

// Sends join requests through JoinRequestSending with each outside effect replaced by a recording
// link, then plays the partner's answers, the passing of time or a withdrawal against them. The
// sending state is static, so the fixture installs its links before each test and clears requests
// and links after it. Three parties work together: the test's thread stands for the main thread, a
// worker runs the timers, and a manual clock moves only when Pass is called. Work that the
// time-out posts for the main thread waits in mainQueue until Pass runs it.
constexpr uint32_t kOwnAccount = 4100;
constexpr uint32_t kOwnClient = 555000111;
constexpr uint32_t kPartner = 777000222;
constexpr uint32_t kPartnerAccount = 4200;

// Builds the expected text the way a notice shows it, from the localized text with the partner's
// name filled in. The check against the key catches a key without a text, which would otherwise
// compare equal on both sides.
std::wstring Text(const std::wstring& key, const std::wstring& name)
{
    boost::wformat format(::GetLocalizedWString(key));
    // Some texts have no place for the name, such as "Your partner did not answer in time.";
    // without this mask Boost.Format would throw for the surplus argument.
    format.exceptions(boost::io::all_error_bits ^ (boost::io::too_many_args_bit | boost::io::too_few_args_bit));
    const std::wstring text = (format % name).str();
    EXPECT_NE(::GetLocalizedWString(key), key) << "no text for this key";
    return text;
}

class JoinRequestSendingTest : public testing::Test {
protected:
    // Starts the worker and installs the links. Member initialisers have run by now, so the worker
    // and the callbacks find the lock and the lists ready.
    JoinRequestSendingTest()
    {
        worker = std::thread([this] { service.run(); });
        JoinRequestSending::Links links;
        links.account = [] {
            return JoinRequestSending::Links::Account{kOwnAccount, L"Alice Asker", L"alice@example.org",
                                                      "https://pictures.example.org/alice.png"};
        };
        links.ownClientId = [] { return kOwnClient; };
        // The partner's question stands for 30 seconds. With the 8 seconds added on the asking
        // side, a request ends after 38000 milliseconds, the figure used throughout the tests.
        links.questionTimeout = [] { return 30u; };
        links.send = [this](BCommand& command) { sent.push_back(command); };
        links.notify = [this](const JoinRequestSending::Links::Notice& notice) {
            std::lock_guard held(lock);
            notices.push_back({notice.text, notice.final});
            titles.push_back(notice.title);
            // A waiting notice must offer a way to withdraw and a final one must not.
            EXPECT_EQ(bool(notice.withdraw), !notice.final);
            if (notice.withdraw)
                withdraws[notice.requestId] = notice.withdraw;
        };
        links.dismiss = [this](uint32_t requestId) {
            std::lock_guard held(lock);
            dismissed.push_back(requestId);
        };
        // Records the thread as well, since the box has to be built on the main thread although
        // the time-out fires on the worker.
        links.showTimeoutBox = [this](const std::wstring& title, const std::wstring& message) {
            std::lock_guard held(lock);
            boxes.push_back({title, message});
            boxThreads.push_back(std::this_thread::get_id());
        };
        links.removePendingVideo = [this](uint32_t partner) {
            std::lock_guard held(lock);
            removedPictures.push_back(partner);
        };
        // Hands out the context that the worker runs, so time-outs happen off the test's thread.
        links.ioService = [this] { return &service; };
        // The main thread is the test's: posted work waits until the test runs it.
        links.onMainThread = [this](std::function<void()> work) {
            std::lock_guard held(lock);
            mainQueue.push_back(std::move(work));
        };
        // A meeting runs under number 40000009 and no video chat runs. The number differs from the
        // one Invite passes, which shows where a request took its number from.
        links.runningSession = [](bool videoChat) {
            return videoChat ? std::pair<uint32_t, std::wstring>{0, {}}
                             : std::pair<uint32_t, std::wstring>{40000009, L"m40-000-009"};
        };
        links.invited = [this] { ++invitations; };
        JoinRequestSending::SetLinks(links);
        // Begins with the default links and replaces just the question whether a video chat runs.
        rdgui::CInvitePartnerToSession::Links receiving = rdgui::CInvitePartnerToSession::Links::Defaults();
        receiving.videoChatRunning = [this] { return chatRunning; };
        rdgui::CInvitePartnerToSession::SetLinks(receiving);
    }
    // The requests go first and the links next, because the callbacks point into this fixture.
    // Then the work guard is released so that run() can return; joining before that would wait
    // forever.
    ~JoinRequestSendingTest() override
    {
        JoinRequestSending::Clear();
        JoinRequestSending::SetLinks(JoinRequestSending::Links::Defaults());
        rdgui::CInvitePartnerToSession::SetLinks(rdgui::CInvitePartnerToSession::Links::Defaults());
        work.reset();
        worker.join();
    }

    // A group of -1 means no group: Partner(false, 5) sets the flag and group 5, Partner() leaves
    // the flag off. Everything else is the same for each call, so requests differ only by their
    // number.
    static std::shared_ptr<InvitedPartnerData> Partner(bool videoChat = false, int32_t group = -1)
    {
        auto data = std::make_shared<rdgui::MeetingPelloquinData>();
        data->partnerId = kPartner;
        data->partnerName = L"Bob Partner";
        data->partnerAccountId = kPartnerAccount;
        data->videoChat = videoChat;
        data->identifier = rdhelper::SupportSessionIdentifier(77);
        data->group = group >= 0;
        data->groupId = group;
        return data;
    }
    // Returns the new request's number, or 0 when the request was refused.
    static uint32_t Invite(const std::shared_ptr<InvitedPartnerData>& data)
    {
        return JoinRequestSending::BuildJoinRequest(data, 40000001, L"m40-000-001", {}, false);
    }
    // Delivers an answer directly, without the packet that names its sender. The test about a
    // client not asked goes through ReceivedPartnerPacket instead.
    static void Answer(uint32_t requestId, uint32_t code)
    {
        rdgui::CInvitePartnerToSession::ReceivedPelloquinAnswer(JoinAnswer{requestId, code, {}}.ToCommand());
    }
    // Runs the timers due after `milliseconds` more, then what they left for the main thread.
    void Pass(uint64_t milliseconds)
    {
        // Order matters: the clock must have moved before the due timers run, and these must have
        // run before their posted work is collected.
        clock.Advance(milliseconds);
        rdtest::RunDueTimers(service);
        std::vector<std::function<void()>> queued;
        {
            std::lock_guard held(lock);
            // The queue is emptied under the lock but run after its release, because the box
            // callback takes the same lock, which a thread cannot take twice.
            queued.swap(mainQueue);
        }
        for (auto& work : queued)
            work();
    }
    // Returns a copy taken under the lock, so the caller can compare it while the worker goes on.
    std::vector<std::pair<std::wstring, bool>> Notices()
    {
        std::lock_guard held(lock);
        return notices;
    }
    std::size_t BoxCount()
    {
        std::lock_guard held(lock);
        return boxes.size();
    }
    // Parameter 3 of the envelope holds the serialized request. TryDeserialize must use up exactly
    // its length, so leftover or cut-off bytes fail the test.
    static BCommand Inner(const BCommand& envelope)
    {
        BCommand inner;
        const rdhelper::ByteArrayTuple bytes = envelope.GetParam(3);
        EXPECT_EQ(inner.TryDeserialize(bytes.data.get(), int32_t(bytes.length)), int32_t(bytes.length));
        return inner;
    }

    rdplatform::ScopedManualClock clock;
    boost::asio::io_context service;
    // Keeps run() from returning while no timer waits; without it the worker could end before the
    // first request is sent.
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work =
        std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
            service.get_executor());
    std::thread worker;
    rdtest::LogCapture log{0};
    bool chatRunning = false;
    int invitations = 0;

    // Guards the lists from notices to mainQueue, which callbacks may fill from the worker's
    // thread.
    std::mutex lock;
    std::vector<BCommand> sent;
    // The text and whether the notice is final; false marks the waiting notice.
    std::vector<std::pair<std::wstring, bool>> notices;
    std::map<uint32_t, std::function<void()>> withdraws;
    std::vector<std::wstring> titles;
    std::vector<uint32_t> dismissed;
    std::vector<std::pair<std::wstring, std::wstring>> boxes;
    std::vector<std::thread::id> boxThreads;
    std::vector<uint32_t> removedPictures;
    std::vector<std::function<void()>> mainQueue;
};

TEST_F(JoinRequestSendingTest, ARequestLeavesInItsEnvelopeWithTheAccountValuesAndAWaitingNotice)
{
    // Carries no group and no video chat, so it takes the plain path: one envelope, one waiting
    // notice, one pending request.
    const uint32_t id = Invite(Partner());
    ASSERT_NE(id, 0u);
    EXPECT_EQ(JoinRequestSending::GetLastRequestId(), id);
    ASSERT_EQ(sent.size(), 1u);
    const BCommand& envelope = sent[0];
    EXPECT_EQ(envelope.GetType(), 58);
    EXPECT_EQ(envelope.GetParamU8(BCommand::ParamCommandClass).value, 1);
    EXPECT_EQ(envelope.GetParamU32(1).value, kOwnAccount);
    EXPECT_EQ(envelope.GetParamU32(2).value, kPartner);
    EXPECT_EQ(envelope.GetParamU32(4).value, id);
    // The session identifier that Partner() set, carried in the envelope outside the request
    // itself.
    EXPECT_EQ(envelope.GetParamU32(7).value, 77u);

    const BCommand inner = Inner(envelope);
    EXPECT_EQ(inner.GetType(), JoinRequest::kType);
    EXPECT_EQ(inner.GetParamU8(BCommand::ParamCommandClass).value, 3);
    uint8_t missing = 0;
    const auto request = JoinRequest::Read(inner, missing);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->requestId, id);
    EXPECT_EQ(request->kind, JoinRequest::kKindMeeting);
    // The number and text given to Invite win over those of the running meeting, 40000009.
    EXPECT_EQ(request->meetingNumber, 40000001u);
    EXPECT_EQ(request->meetingIdText, L"m40-000-001");
    // The marker is sent although it is empty, so its presence and its value are checked apart.
    EXPECT_TRUE(inner.HasParam(JoinRequest::kParamIgnoreMarker));
    EXPECT_TRUE(request->ignoreMarker.empty());
    EXPECT_EQ(request->compatibility, 25u);
    EXPECT_EQ(request->timeoutSeconds, 30u);
    // A false flag still travels as one byte instead of being left out.
    EXPECT_EQ(inner.GetParam(JoinRequest::kParamCounterInvitation).length, 1u);
    EXPECT_FALSE(request->counterInvitation);
    EXPECT_EQ(request->loginName, L"alice@example.org");
    EXPECT_EQ(request->displayName, L"Alice Asker");
    EXPECT_EQ(request->askerId, kOwnClient);
    EXPECT_EQ(request->accountId, kOwnAccount);
    EXPECT_EQ(request->pictureUrl, "https://pictures.example.org/alice.png");
    EXPECT_EQ(request->receiverAccountId, kPartnerAccount);

    EXPECT_EQ(Notices(), (std::vector<std::pair<std::wstring, bool>>{
                             {L"Waiting for Bob Partner to answer your request.", false}}));
    EXPECT_EQ(JoinRequestSending::PendingCount(), 1u);
}

TEST_F(JoinRequestSendingTest, AnInvitationWithoutASessionNumberTakesTheRunningMeetings)
{
    rdgui::CMeetingPelloquin::Request request;
    request.partnerId = kPartner;
    request.partnerName = L"Bob Partner";
    request.partnerAccountId = kPartnerAccount;
    // Has no session number yet, so the running meeting's number and ID text are filled in.
    rdgui::CMeetingPelloquin::InvitePartner(request);
    request.sessionNumber = 40000001;
    request.meetingIdText = L"m40-000-001";
    rdgui::CMeetingPelloquin::InvitePartner(request);
    // No video chat runs: it goes out with number 0.
    request = {};
    // Starts from a cleared request, so the number of the second invitation does not carry over.
    request.partnerId = kPartner;
    request.videoChat = true;
    rdgui::CMeetingPelloquin::InvitePartner(request);

    ASSERT_EQ(sent.size(), 3u);
    uint8_t missing = 0;
    const auto first = JoinRequest::Read(Inner(sent[0]), missing);
    const auto second = JoinRequest::Read(Inner(sent[1]), missing);
    const auto third = JoinRequest::Read(Inner(sent[2]), missing);
    EXPECT_EQ(first->meetingNumber, 40000009u);
    EXPECT_EQ(first->meetingIdText, L"m40-000-009");
    EXPECT_EQ(second->meetingNumber, 40000001u);
    EXPECT_EQ(second->meetingIdText, L"m40-000-001");
    EXPECT_EQ(third->meetingNumber, 0u);
    // The invited link is told of each of the three invitations, also of the one without a number.
    EXPECT_EQ(invitations, 3);
}

TEST_F(JoinRequestSendingTest, AVideoChatAsksAsARunningOneOnlyWhenThisProgramHasOne)
{
    Invite(Partner(true));
    // The link reads this flag at each call, so the same request sent again now asks for a running
    // chat.
    chatRunning = true;
    Invite(Partner(true));
    ASSERT_EQ(sent.size(), 2u);
    uint8_t missing = 0;
    EXPECT_EQ(JoinRequest::Read(Inner(sent[0]), missing)->kind, JoinRequest::kKindVideoChat);
    EXPECT_EQ(JoinRequest::Read(Inner(sent[1]), missing)->kind, JoinRequest::kKindVideoChatRunning);
}

TEST_F(JoinRequestSendingTest, UnansweredTheRequestEndsEightSecondsAfterThePartnersBoxInABoxOnTheMainThread)
{
    const uint32_t id = Invite(Partner());
    // One millisecond short of 30 + 8 seconds: nothing may have ended yet.
    Pass(37999);
    EXPECT_EQ(BoxCount(), 0u);
    EXPECT_EQ(JoinRequestSending::PendingCount(), 1u);
    Pass(1);
    ASSERT_EQ(BoxCount(), 1u);
    // Compared with the looked-up text and below with the literal, so both a wrong key and a
    // changed text show.
    EXPECT_EQ(boxes[0].first, Text(rdgui::PelloquinTexts::Meeting().title, L"Bob Partner"));
    EXPECT_EQ(boxes[0].second, Text(rdgui::PelloquinTexts::Meeting().requestTimedOut, L"Bob Partner"));
    EXPECT_EQ(boxes[0].first, L"Meeting request from Bob Partner");
    EXPECT_EQ(boxes[0].second, L"Your partner did not answer in time.");
    // Pass ran the posted work on this thread; a box shown directly from the timer would carry the
    // worker's ID.
    EXPECT_EQ(boxThreads[0], std::this_thread::get_id());
    EXPECT_EQ(JoinRequestSending::PendingCount(), 0u);

    // The partner's late answer finds nothing.
    Answer(id, JoinAnswer::kDeclined);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "ReceivedPelloquinAnswer(): Received unknown requestID " +
                                                       std::to_string(id)),
              1);
    // Still the waiting notice alone: the time-out speaks through its box and the late answer adds
    // nothing.
    EXPECT_EQ(Notices().size(), 1u);
}

TEST_F(JoinRequestSendingTest, EachCodeGivesItsNotice)
{
    const rdgui::PelloquinTexts meeting = rdgui::PelloquinTexts::Meeting();
    const rdgui::PelloquinTexts video = rdgui::PelloquinTexts::VideoChat();
    // An answer code, the kind of request it answers, and the notice it must lead to.
    struct Case {
        uint32_t code;
        bool videoChat;
        std::wstring notice; // empty: none
    };
    // Codes 3 and 8 lead to the same text. Busy is silent for a meeting but gives a notice for a
    // video chat, and an accepted, counter-invited or unknown answer shows none.
    const Case cases[] = {
        {JoinAnswer::kAccepted, false, {}},
        {JoinAnswer::kDeclined, false, Text(meeting.partnerRejected, L"Bob Partner")},
        {3, false, Text(meeting.masterRejected, L"Bob Partner")},
        {8, true, Text(video.masterRejected, L"Bob Partner")},
        {JoinAnswer::kNotAllowed, false, Text(meeting.partnerNotAllowed, L"Bob Partner")},
        {JoinAnswer::kIncompatible, false, Text(meeting.incompatible, L"Bob Partner")},
        {JoinAnswer::kBusy, false, {}},
        {JoinAnswer::kBusy, true, Text(video.partnerBusy, L"Bob Partner")},
        {JoinAnswer::kCounterInvited, true, {}},
        {99, false, {}},
    };
    for (const Case& test : cases) {
        const uint32_t id = Invite(Partner(test.videoChat));
        // Taken after the invitation, so its waiting notice is already counted and only the
        // answer's own notice can add to it.
        const std::size_t before = Notices().size();
        Answer(id, test.code);
        const auto after = Notices();
        if (test.notice.empty()) {
            EXPECT_EQ(after.size(), before) << test.code;
        } else {
            ASSERT_EQ(after.size(), before + 1) << test.code;
            EXPECT_EQ(after.back(), std::make_pair(test.notice, true)) << test.code;
        }
    }
    EXPECT_EQ(JoinRequestSending::PendingCount(), 0u);
    // Every answer but an acceptance takes the partner's waiting picture away, in a meeting as in a
    // video chat: the video widget shows one for both.
    EXPECT_EQ(removedPictures, std::vector<uint32_t>(9, kPartner));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "ReceivedPelloquinAnswer(): Unknown result!"), 1);

    // An unknown code with its own text shows that text.
    const uint32_t id = Invite(Partner());
    BCommand answer = JoinAnswer{id, 42, {}}.ToCommand();
    // Parameter 4 carries the sender's own words, which are shown unchanged where a bare unknown
    // code such as 99 shows nothing.
    answer.SetParamString(4, L"The partner's server is being serviced.");
    rdgui::CInvitePartnerToSession::ReceivedPelloquinAnswer(answer);
    EXPECT_EQ(Notices().back(), std::make_pair(std::wstring(L"The partner's server is being serviced."), true));

    // Nothing is left waiting: no box later.
    Pass(60000);
    EXPECT_EQ(BoxCount(), 0u);
}

TEST_F(JoinRequestSendingTest, AGroupWaitsAndAnswersAsOne)
{
    const uint32_t first = Invite(Partner(false, 5));
    const uint32_t second = Invite(Partner(false, 5));
    const uint32_t third = Invite(Partner(false, 5));
    // Three requests of group 5 share the waiting notice of the first.
    EXPECT_EQ(Notices().size(), 1u);

    // One member accepts: the others' refusals say nothing.
    Answer(second, JoinAnswer::kAccepted);
    Answer(first, JoinAnswer::kDeclined);
    Answer(third, JoinAnswer::kDeclined);
    EXPECT_EQ(Notices().size(), 1u);
    EXPECT_EQ(JoinRequestSending::PendingCount(), 0u);

    // Without an acceptance only the last refusal of the group is shown.
    const uint32_t a = Invite(Partner(false, 6));
    const uint32_t b = Invite(Partner(false, 6));
    Answer(a, JoinAnswer::kDeclined);
    // The waiting notices of groups 5 and 6. The first refusal stays silent because b may still
    // accept.
    EXPECT_EQ(Notices().size(), 2u);
    Answer(b, JoinAnswer::kDeclined);
    ASSERT_EQ(Notices().size(), 3u);
    EXPECT_EQ(Notices().back().first, Text(rdgui::PelloquinTexts::Meeting().partnerRejected, L"Bob Partner"));

    // Followers end at the time-out too, silently: only the first shows its box.
    Invite(Partner(false, 7));
    Invite(Partner(false, 7));
    Invite(Partner(false, 7));
    Pass(38000);
    // Three requests ended but one box is shown; otherwise the person would have to close one for
    // each partner.
    EXPECT_EQ(BoxCount(), 1u);
    EXPECT_EQ(JoinRequestSending::PendingCount(), 0u);
}

// Request numbers are no secret: over the server, only the client asked may answer.
TEST_F(JoinRequestSendingTest, AnAnswerFromAClientNotAskedLeavesTheRequestWaiting)
{
    constexpr uint32_t kStranger = 777000999;
    const uint32_t id = Invite(Partner());
    // Wraps an answer as it arrives over the server. Both senders carry the same account,
    // kPartnerAccount + 1, so what tells them apart is the client number alone.
    const auto packet = [id](uint32_t sender, uint32_t code) {
        rdgui::CInvitePartnerToSession::ReceivedPartnerPacket(rdgui::PartnerPacket::Wrap(
            sender, kPartnerAccount + 1, rdgui::JoinAnswerMessage::Wrap(JoinAnswer{id, code, {}}, sender, kOwnClient)));
    };
    // The request number is right and the sender is not: the request stays pending, the picture
    // stays and only the log mentions it.
    packet(kStranger, JoinAnswer::kDeclined);
    EXPECT_EQ(JoinRequestSending::PendingCount(), 1u);
    EXPECT_TRUE(removedPictures.empty());
    EXPECT_EQ(Notices().size(), 1u); // the waiting notice alone
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Client 777000999 answered request " + std::to_string(id)), 1);

    // The same answer from the client that was asked ends the request, so the stranger's attempt
    // did no harm to it.
    packet(kPartner, JoinAnswer::kDeclined);
    EXPECT_EQ(JoinRequestSending::PendingCount(), 0u);
    EXPECT_EQ(removedPictures, std::vector<uint32_t>{kPartner});
    const std::wstring refused = Text(rdgui::PelloquinTexts::Meeting().partnerRejected, L"Bob Partner");
    EXPECT_EQ(Notices().back(), std::make_pair(refused, true));
}

TEST_F(JoinRequestSendingTest, AWithdrawalEndsTheWaitAndTellsThePartner)
{
    const uint32_t id = Invite(Partner());
    // Session 0 is passed on purpose: the envelope checked below then carries 0 instead of the 77
    // of the invitation.
    JoinRequestSending::CancelJoinRequest(id, kPartner, rdhelper::SupportSessionIdentifier(0));
    EXPECT_EQ(JoinRequestSending::PendingCount(), 0u);
    ASSERT_EQ(sent.size(), 2u);
    const BCommand& envelope = sent[1];
    EXPECT_EQ(envelope.GetType(), 58);
    EXPECT_EQ(envelope.GetParamU32(1).value, kOwnAccount);
    EXPECT_EQ(envelope.GetParamU32(2).value, kPartner);
    EXPECT_EQ(envelope.GetParamU32(4).value, id);
    EXPECT_EQ(envelope.GetParamU32(7).value, 0u);
    uint8_t missing = 0;
    const auto withdrawal = JoinRequest::Read(Inner(envelope), missing);
    ASSERT_TRUE(withdrawal);
    // A withdrawal is a JoinRequest too, sent under the number of the request it ends.
    EXPECT_TRUE(withdrawal->IsWithdrawal());
    EXPECT_EQ(withdrawal->requestId, id);

    Pass(38000);
    EXPECT_EQ(BoxCount(), 0u);
    // A refusal that crosses the withdrawal on its way finds no request, so it is logged and shows
    // no notice.
    Answer(id, JoinAnswer::kDeclined);
    EXPECT_EQ(Notices().size(), 1u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Received unknown requestID " + std::to_string(id)), 1);
}

// A group's partners each have their own request: the group's last number and a partner withdraw
// that partner's own request, and tell the partner its number.
TEST_F(JoinRequestSendingTest, AGroupsWithdrawalReachesEachPartnersOwnRequest)
{
    std::vector<uint32_t> ids;
    // Same group, two partners, so each invitation gets its own number.
    for (const uint32_t partner : {kPartner, kPartner + 1}) {
        const auto data = Partner(false, 9);
        data->partnerId = partner;
        ids.push_back(Invite(data));
    }
    const uint32_t last = ids.back();
    // Passes the group's last number with the first partner. The request is found by the partner
    // within the group, so ids[0] is withdrawn and the second one keeps waiting.
    JoinRequestSending::CancelJoinRequest(last, kPartner, {});
    EXPECT_EQ(JoinRequestSending::PendingCount(), 1u);
    JoinRequestSending::CancelJoinRequest(last, kPartner + 1, {});
    EXPECT_EQ(JoinRequestSending::PendingCount(), 0u);
    ASSERT_EQ(sent.size(), 4u);
    // Entries 0 and 1 are the invitations and entries 2 and 3 the withdrawals. The first partner
    // must be told ids[0], since it does not know the number last.
    EXPECT_EQ(sent[2].GetParamU32(2).value, kPartner);
    EXPECT_EQ(sent[2].GetParamU32(4).value, ids[0]);
    EXPECT_EQ(sent[3].GetParamU32(2).value, kPartner + 1);
    EXPECT_EQ(sent[3].GetParamU32(4).value, last);
    Pass(38000);
    EXPECT_EQ(BoxCount(), 0u) << "a withdrawn request has no time-out";
}

TEST_F(JoinRequestSendingTest, TheWaitingNoticeWithdrawsAndGoesWhenTheWaitEndsWithoutANoticeOfItsOwn)
{
    // The person withdraws from the waiting notice: the partner hears of it, the notice goes.
    const uint32_t withdrawn = Invite(Partner());
    ASSERT_TRUE(withdraws.count(withdrawn));
    // Runs what the notice's withdraw action would run, without giving a request number.
    withdraws.at(withdrawn)();
    EXPECT_EQ(JoinRequestSending::PendingCount(), 0u);
    ASSERT_EQ(sent.size(), 2u);
    uint8_t missing = 0;
    EXPECT_TRUE(JoinRequest::Read(Inner(sent[1]), missing)->IsWithdrawal());

    // An acceptance shows nothing: its waiting notice goes; so it does at the time-out, whose box
    // follows. A refusal's notice takes the waiting one's place.
    const uint32_t accepted = Invite(Partner());
    Answer(accepted, JoinAnswer::kAccepted);
    const uint32_t refused = Invite(Partner());
    Answer(refused, JoinAnswer::kDeclined);
    const uint32_t unanswered = Invite(Partner());
    Pass(38000);
    EXPECT_EQ(BoxCount(), 1u);
    // The refused request is absent: its final notice replaces the waiting one, so a dismissal
    // would take away the refusal itself.
    EXPECT_EQ(dismissed, (std::vector<uint32_t>{withdrawn, accepted, unanswered}));
    // Four waiting notices and one refusal. In order they are withdrawn, accepted, refused, the
    // refusal at index 3, and unanswered.
    EXPECT_EQ(Notices().size(), 5u);
    EXPECT_TRUE(Notices()[3].second);
    // Each notice is about the partner, by its name.
    EXPECT_EQ(titles, std::vector<std::wstring>(5, L"Bob Partner"));
}

TEST_F(JoinRequestSendingTest, AtMostSoManyRequestsWait)
{
    // Nothing is answered in between, so each request still waits when the next is sent.
    for (std::size_t i = 0; i < JoinRequestSending::kMaxPending; ++i)
        ASSERT_NE(Invite(Partner()), 0u);
    const uint32_t last = JoinRequestSending::GetLastRequestId();
    // Refused with 0 before anything happens: no envelope leaves, the last number stays as it was
    // and the count does not grow.
    EXPECT_EQ(Invite(Partner()), 0u);
    EXPECT_EQ(sent.size(), JoinRequestSending::kMaxPending);
    EXPECT_EQ(JoinRequestSending::GetLastRequestId(), last);
    EXPECT_EQ(JoinRequestSending::PendingCount(), JoinRequestSending::kMaxPending);

    // An answer makes room again.
    Answer(last, JoinAnswer::kAccepted);
    // The acceptance freed one place, so the bound counts waiting requests and not those ever
    // sent.
    EXPECT_NE(Invite(Partner()), 0u);
}

} // namespace
} // namespace joinrequestsendingtest
