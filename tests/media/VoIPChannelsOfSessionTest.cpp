/*
 * Exercises the sending side of a session's voice channels: registering a control and a data
 * stream, announcing channels, tracking who listens to which version, and closing down. Requests
 * travel through a pair of pseudo sockets whose answers can be held back, while subscriptions and
 * participant events are fed in by the fixture. The three signals are written down as short texts,
 * so a test reads as a list of what was said since it last looked. Stop has to come before the
 * sessions and sockets go, because it still sends through them.
 */
#include "media/voip/VoIPChannelsOfSession.h"

#include "core/BCommand.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/CServerClientBase.h"
#include "session/DataStream.h"
#include "session/EventType.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/PseudoSocketPair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace voipchannelsofsessiontest {

using namespace rdmultimedia;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdtest::PseudoSocketPair;

// The pair's first two stream IDs, which A's registrations take (control first).
constexpr uint32_t kControl = 1000;
constexpr uint32_t kData = 1001;

// A session whose two answers the tests can switch. By default it is active and has the feature,
// and then an added participant becomes a version-1 listener. The flags are atomic because the
// channels may ask from another thread than the test's.
struct ChannelsSession : rdshared::CServerClientBase {
    using CServerClientBase::CServerClientBase;
    int GetSessionSide() override { return 1; }
    bool IsSessionActive() const override { return active; }
    bool IsFeatureSupported() const override { return feature; }
    std::atomic<bool> active{true};
    std::atomic<bool> feature{true};
};

// What the three signals said, in order, as short texts: "usage 1 on", "new 2", "created 2 1001 1000".
struct Emissions {
    void Add(std::string text)
    {
        // Signals can come from the thread that delivers answers as well as from the test's own,
        // so the list is locked.
        std::lock_guard lock(mutex);
        texts.push_back(std::move(text));
    }
    std::vector<std::string> Take()
    {
        std::lock_guard lock(mutex);
        // Empties the list while reading it, so each check covers only what was said since the
        // last Take. A Take whose result is ignored clears the ground for the next step.
        return std::exchange(texts, {});
    }
    std::mutex mutex;
    std::vector<std::string> texts;
};

// Keeps what the channels send once the test gives the session this socket.
struct RecordingSocket : rdshared::CPseudoSocket {
    // Stores a copy with its send class and reports success without ever calling the reply
    // callback, so a registration sent here stays unanswered.
    bool Send(BCommand& command, uint32_t sendClass, uint32_t, ReplyCallback, uint32_t) override
    {
        sent.emplace_back(command, sendClass);
        return true;
    }
    std::vector<std::pair<BCommand, uint32_t>> sent;
};

// True for a registration request of one stream type: command 1 of the meeting class with the type
// in parameter 100. The answers are command 1 as well, but Answer sets no parameter 100.
bool IsRegistration(const BCommand& command, uint32_t type)
{
    return command.GetType() == 1 && command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassMeeting &&
           command.GetParamU32(100).value == type;
}

class VoIPChannelsOfSessionTest : public ::testing::Test {
protected:
    VoIPChannelsOfSessionTest() { Reset(); }
    // Stops whatever channels the test left running, while the sessions and sockets they send
    // through still exist. Tests that already called Stop get a second call here, so Stop must
    // bear repetition.
    ~VoIPChannelsOfSessionTest() override
    {
        if (channels)
            channels->Stop();
    }

    // A fresh pair, sessions and channels, for the next case of a table.
    void Reset()
    {
        // Order matters: stop while the old session can still send the closes, then let go of the
        // channels, the sessions, and the pair last.
        if (channels)
            channels->Stop();
        channels.reset();
        // Cleared and refilled, never replaced, because finder holds its own pointer to this map
        // and would go on looking in the old one.
        sessions->clear();
        // Without this, the assignment would build the new pair while the old one still exists.
        pairOwner.reset();
        pairOwner = std::make_unique<PseudoSocketPair>(0x7A0001, 0x7A0002, 0x7A0003);
        for (auto side : {PseudoSocketPair::A, PseudoSocketPair::B, PseudoSocketPair::C}) {
            auto session = std::make_shared<ChannelsSession>(Pair()[side].params);
            session->SetSocket(Pair()[side].socket);
            (*sessions)[Pair()[side].sessionId] = session;
        }
        // Drops what stopping the old channels may have said, so the next case starts with an
        // empty list.
        emissions->Take();
    }
    PseudoSocketPair& Pair() { return *pairOwner; }
    const PseudoSocketPair& Pair() const { return *pairOwner; }

    ChannelsSession& SessionA() { return *sessions->at(Pair()[PseudoSocketPair::A].sessionId); }
    ParticipantIdentifier Participant(PseudoSocketPair::Side side) const { return Pair()[side].participant; }

    void Start()
    {
        channels = VoIPChannelsOfSession::Create(int(Pair()[PseudoSocketPair::A].sessionId), finder);
        channels->SetLogPrefix(L"VoIP: Sender: ");
        // The lambdas own the list together with the fixture, so a signal that arrives late still
        // has somewhere to write.
        const auto log = emissions;
        channels->Init(
            [log](const VoIP_Version& version, bool used) {
                // The version is printed as its number, so VoIP_V3 appears as 2 in the texts.
                log->Add("usage " + std::to_string(version) + (used ? " on" : " off"));
            },
            [log](const VoIP_Version& version) { log->Add("new " + std::to_string(version)); },
            [log](VoIP_Version version, uint32_t data, uint32_t control) {
                // The data stream comes before the control stream, hence "created 2 1001 1000"
                // although control is registered first.
                log->Add("created " + std::to_string(version) + " " + std::to_string(data) + " " + std::to_string(control));
            });
    }
    // Init's answers are in and the version-1 announcement is taken.
    void StartRegistered()
    {
        Start();
        // An ASSERT in a helper leaves only the helper; the calling test goes on and is marked as
        // failed.
        ASSERT_TRUE(Pair().WaitUntilIdle());
        // The answers may come back before Init announces version 1.
        auto said = emissions->Take();
        std::sort(said.begin(), said.end());
        ASSERT_EQ(said, (std::vector<std::string>{"created 1 0 0", "created 2 1001 1000"}));
    }

    // Hands a subscription change straight to the channels, for a stream whose source is A. No
    // request goes through the sockets, so a test can name stream IDs and moments the service
    // would not produce.
    void Subscription(uint32_t type, uint32_t streamId, PseudoSocketPair::Side who, bool subscribed)
    {
        rdhelper::DataStream stream;
        stream.source = Participant(PseudoSocketPair::A);
        stream.type = type;
        stream.streamId = streamId;
        channels->OnStreamSubscriptionChanged(stream, Participant(who), subscribed);
    }
    void Raise(rdshared::eEventType type, uint32_t sessionId, PseudoSocketPair::Side who)
    {
        auto properties = std::make_shared<rdshared::CEventProperties>();
        properties->SetInt(rdshared::EventParam::SessionID, int32_t(sessionId));
        properties->SetInt64(rdshared::EventParam::ParticipantID, int64_t(Participant(who).ToUInt64()));
        // The hub is one for the whole process, so the session ID in the event is what tells the
        // channels whether it concerns them.
        rdshared::CEventHub::GetInstance()->RaiseEvent(type, properties);
    }
    void Added(PseudoSocketPair::Side who)
    {
        Raise(rdshared::EVENT_MEETING_NEW_PARTICIPANT, Pair()[PseudoSocketPair::A].sessionId, who);
    }
    // A registration answer as the service gives it, for `owner`.
    BCommand Answer(uint32_t streamId, uint32_t error = 0, PseudoSocketPair::Side owner = PseudoSocketPair::A) const
    {
        // Parameter 1 names the owner, 4 the error and 3 the stream. Error 0 means success.
        BCommand answer(1, BCommand::ClassMeeting);
        answer.SetParamBuffer(1, Participant(owner).ToBuffer());
        answer.SetParamU32(4, error);
        answer.SetParamU32(3, streamId);
        return answer;
    }
    // The stream IDs of the close commands A sent, in order.
    std::vector<uint32_t> ClosedStreams()
    {
        // Closes travel on their own time; reading before the pair is idle could miss one.
        EXPECT_TRUE(Pair().WaitUntilIdle());
        std::vector<uint32_t> closed;
        // The pair keeps its commands, so the list grows over the life of the pair. Comparing it
        // again after Stop therefore shows whether a stream was closed twice.
        for (const auto& command : Pair().MeetingCommands(PseudoSocketPair::A))
            if (command.GetType() == 2)
                closed.push_back(command.GetParamU32(3).value);
        return closed;
    }
    std::vector<BCommand> ReceivedByB(uint8_t type)
    {
        EXPECT_TRUE(Pair().WaitUntilIdle());
        std::vector<BCommand> found;
        std::shared_ptr<BCommand> command;
        while (Pair()[PseudoSocketPair::B].socket->ReceiveWithin(command, std::chrono::milliseconds(0)) ==
               rdshared::CGeneralSocket::Received)
            if (command && command->GetType() == type)
                found.push_back(*command);
        return found;
    }

    std::unique_ptr<PseudoSocketPair> pairOwner;
    std::shared_ptr<std::map<uint32_t, std::shared_ptr<ChannelsSession>>> sessions =
        std::make_shared<std::map<uint32_t, std::shared_ptr<ChannelsSession>>>();
    // Captures a copy of the shared pointer rather than the fixture. sessions has to be declared
    // above it, since members are initialized in that order.
    VoIPChannelsOfSession::SessionFinder finder = [sessions = sessions](uint32_t id) -> std::shared_ptr<rdshared::CServerClientBase> {
        const auto found = sessions->find(id);
        return found != sessions->end() ? found->second : nullptr;
    };
    std::shared_ptr<Emissions> emissions = std::make_shared<Emissions>();
    std::shared_ptr<VoIPChannelsOfSession> channels;
};

TEST_F(VoIPChannelsOfSessionTest, TheTwoRegistrationsCarryTheirStreamsParameters)
{
    Start();
    ASSERT_TRUE(Pair().WaitUntilIdle());
    const auto sent = Pair().MeetingCommands(PseudoSocketPair::A);
    struct Expected {
        uint32_t type;
        uint8_t priority, flag103;
        uint32_t value105;
    };
    // The expected values run in the order of the struct: type, priority, flag, value. Control 25
    // goes with priority 128, data 26 with the higher 192.
    for (const Expected& expected : {Expected{25, 128, 0, 2}, Expected{26, 192, 1, 1}}) {
        SCOPED_TRACE(expected.type);
        const auto found = std::find_if(sent.begin(), sent.end(),
                                        [&](const BCommand& command) { return IsRegistration(command, expected.type); });
        // Has to be an ASSERT, because the lines below dereference the iterator.
        ASSERT_NE(found, sent.end());
        EXPECT_EQ(found->GetParamU8(101).value, expected.priority);
        EXPECT_EQ(found->GetParamU8(102).value, 0);
        EXPECT_EQ(found->GetParamU8(103).value, expected.flag103);
        EXPECT_EQ(found->GetParamU32(105).value, expected.value105);
        EXPECT_EQ(found->GetParamU8(106).value, 0);
        EXPECT_EQ(found->GetParamUInt64(107).value, 1u);
        EXPECT_FALSE(found->HasParam(104));
    }
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const BCommand& c) { return c.GetType() == 1; }), 2);
    // One registration of each stream per session: a second Init asks for nothing more.
    channels->Init([](auto&&...) {}, [](auto&&...) {}, [](auto&&...) {});
    ASSERT_TRUE(Pair().WaitUntilIdle());
    // Compares the number of all meeting commands, so a second Init may send nothing of that kind
    // at all.
    EXPECT_EQ(Pair().MeetingCommands(PseudoSocketPair::A).size(), sent.size());
}

TEST_F(VoIPChannelsOfSessionTest, TheVersionThreeChannelIsAnnouncedOnceAfterTheSecondAnswerInEitherOrder)
{
    for (const uint32_t heldType : {25u, 26u}) {
        SCOPED_TRACE(heldType);
        // Holds back one of the two answers and lets the other through, once for each type.
        const uint64_t held =
            Pair().DelayAnswer(PseudoSocketPair::A, [heldType](const BCommand& c) { return IsRegistration(c, heldType); });
        Start();
        ASSERT_TRUE(Pair().WaitUntilIdle());
        // Version 1 needs no stream and is announced at once with IDs 0 and 0. With one answer
        // outstanding, nothing may be said about version 3.
        EXPECT_EQ(emissions->Take(), std::vector<std::string>{"created 1 0 0"});
        ASSERT_TRUE(Pair().Release(held));
        ASSERT_TRUE(Pair().WaitUntilIdle());
        // Asks the pair which IDs were given, so the check does not lean on the order of the
        // registrations.
        const uint32_t control = Pair().StreamOfType(PseudoSocketPair::A, 25);
        const uint32_t data = Pair().StreamOfType(PseudoSocketPair::A, 26);
        EXPECT_EQ(emissions->Take(), std::vector<std::string>{"created 2 " + std::to_string(data) + " " +
                                                              std::to_string(control)});
        EXPECT_EQ(channels->GetControlStreamId(), control);
        EXPECT_EQ(channels->GetDataStreamId(), data);
        channels->Stop();
        // Data is closed before control, whichever of them was answered first.
        EXPECT_EQ(ClosedStreams(), (std::vector<uint32_t>{data, control}));
        Reset();
    }
}

// Each case: the two answers in the order they arrive; the stream that has to be closed.
TEST_F(VoIPChannelsOfSessionTest, AFailedRegistrationTakesTheOtherStreamDownAndAnnouncesNoChannel)
{
    // ErrorCode and OtherParticipant are answers that did arrive, with CallbackAnswered as the
    // result; the fault is in their parameters. Only TimedOut changes the callback result.
    enum Kind { Registered, TimedOut, ErrorCode, OtherParticipant };
    struct Case {
        const char* name;
        bool firstIsControl;
        Kind first, second;
        uint32_t closed;
        const char* line;
    };
    // In each row one stream succeeds and is the one to be closed. The third row has the failure
    // first: data registers after control is already lost and must still be taken down. An answer
    // naming another participant yields stream ID 0, which counts as a failure.
    const Case cases[] = {
        {"data registered, control times out", false, Registered, TimedOut, kData, "Unable to register controlstream"},
        {"control registered, data times out", true, Registered, TimedOut, kControl, "Unable to register datastream"},
        {"control times out, data registered later", true, TimedOut, Registered, kData, "Unable to register controlstream"},
        {"control registered, data refused", true, Registered, ErrorCode, kControl, "Stream registration failed with error 7"},
        {"data answer for another participant", true, Registered, OtherParticipant, kControl, "V3 Datastream registered with id 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture per case, so the count of one below cannot include a line from an earlier
        // case.
        rdtest::LogCapture log;
        // The service's own answers are held for good: the case plays its answers by hand.
        Pair().DelayAnswer(PseudoSocketPair::A, [](const BCommand& command) { return command.GetType() == 1; }, 0);
        Start();
        ASSERT_TRUE(Pair().WaitUntilIdle());
        for (int step = 0; step < 2; ++step) {
            // True when this step plays the control answer. With firstIsControl false, step 0
            // gives true == false, so data goes first, and step 1 gives false == false, so control
            // follows.
            const bool control = (step == 0) == c.firstIsControl;
            const Kind kind = step == 0 ? c.first : c.second;
            const uint32_t id = control ? kControl : kData;
            const auto result = kind == TimedOut ? rdclientbase::CallbackTimedOut : rdclientbase::CallbackAnswered;
            const BCommand answer = kind == ErrorCode          ? Answer(id, 7)
                                    : kind == OtherParticipant ? Answer(id, 0, PseudoSocketPair::B)
                                                               : Answer(id);
            if (control)
                channels->OnControlStreamRegistered(answer, result);
            else
                channels->OnDataStreamRegistered(answer, result);
        }
        // The version-1 channel does not depend on the streams and is announced even when both
        // registrations come to nothing.
        EXPECT_EQ(emissions->Take(), std::vector<std::string>{"created 1 0 0"});
        EXPECT_EQ(ClosedStreams(), std::vector<uint32_t>{c.closed});
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), c.line), 1u);
        // Every stream is registered or closed once: Stop closes nothing a second time.
        channels->Stop();
        EXPECT_EQ(ClosedStreams(), std::vector<uint32_t>{c.closed});
        Reset();
    }
}

TEST_F(VoIPChannelsOfSessionTest, RepeatedAndLateAnswersChangeNothing)
{
    StartRegistered();
    // A second answer for a registered stream, and one for a stream never asked for.
    channels->OnControlStreamRegistered(Answer(4242), rdclientbase::CallbackAnswered);
    channels->OnDataStreamRegistered(Answer(kData), rdclientbase::CallbackAnswered);
    // A timeout after success must not undo the registration; the checks below still expect both
    // IDs and no close.
    channels->OnDataStreamRegistered(BCommand(), rdclientbase::CallbackTimedOut);
    EXPECT_EQ(channels->GetControlStreamId(), kControl);
    EXPECT_EQ(channels->GetDataStreamId(), kData);
    EXPECT_TRUE(emissions->Take().empty());
    EXPECT_TRUE(ClosedStreams().empty());
    channels->Stop();
    // An answer after Stop: the stream it names is closed at once and announced nowhere.
    auto late = VoIPChannelsOfSession::Create(int(Pair()[PseudoSocketPair::A].sessionId), finder);
    // Never initialized and already stopped, this object has no use for a stream, yet an answer
    // that reaches it names one that exists on the service and would otherwise stay open.
    late->Stop();
    late->OnControlStreamRegistered(Answer(kControl), rdclientbase::CallbackAnswered);
    // The first two closes come from the Stop above, the third from the late answer.
    EXPECT_EQ(ClosedStreams(), (std::vector<uint32_t>{kData, kControl, kControl}));
}

TEST_F(VoIPChannelsOfSessionTest, VersionThreeIsInUseWhileSomeoneTakesBothStreams)
{
    StartRegistered();
    // Control only: no listener yet.
    Subscription(25, kControl, PseudoSocketPair::B, true);
    EXPECT_TRUE(emissions->Take().empty());
    Subscription(26, kData, PseudoSocketPair::B, true);
    // B now holds both streams, which makes it a listener. The usage signal goes out before the
    // new listener is named.
    EXPECT_EQ(emissions->Take(), (std::vector<std::string>{"usage 2 on", "new 2"}));
    Subscription(26, kData, PseudoSocketPair::C, true);
    Subscription(25, kControl, PseudoSocketPair::C, true);
    // The channel is already in use, so C brings no second usage signal. C took data first, which
    // shows that the order of the two streams does not matter.
    EXPECT_EQ(emissions->Take(), std::vector<std::string>{"new 2"});
    // One of two leaves: the channel stays in use; the last one takes it out.
    Subscription(26, kData, PseudoSocketPair::B, false);
    EXPECT_TRUE(emissions->Take().empty());
    Subscription(25, kControl, PseudoSocketPair::C, false);
    // B still has control and C still has data, but nobody has both any longer, and that is what
    // counts.
    EXPECT_EQ(emissions->Take(), std::vector<std::string>{"usage 2 off"});
    EXPECT_FALSE(channels->IsInUse(VoIP_V3));
    // Another stream of ours of the type, or someone else's stream, is not this channel.
    Subscription(26, 77, PseudoSocketPair::B, true);
    // These leftovers make the checks sharp. B holds control, so taking stream 77 for our data
    // stream would make B a listener again. C holds data, so accepting control stream 1000 from
    // another source would do the same for C.
    rdhelper::DataStream foreign;
    foreign.source = Participant(PseudoSocketPair::B);
    foreign.type = 25;
    foreign.streamId = kControl;
    channels->OnStreamSubscriptionChanged(foreign, Participant(PseudoSocketPair::C), true);
    EXPECT_TRUE(emissions->Take().empty());
}

TEST_F(VoIPChannelsOfSessionTest, SubscriptionsBeforeTheStreamsAreRegisteredAreDropped)
{
    Pair().DelayAnswer(PseudoSocketPair::A, [](const BCommand& command) { return command.GetType() == 1; }, 0);
    Start();
    ASSERT_TRUE(Pair().WaitUntilIdle());
    // Removes the version-1 announcement, which comes without waiting for the held answers.
    emissions->Take();
    rdtest::LogCapture log;
    Subscription(25, kControl, PseudoSocketPair::B, true);
    Subscription(26, kData, PseudoSocketPair::B, true);
    // The IDs sent are the ones the service would give, but the channels have not learned them yet
    // and cannot match them.
    EXPECT_TRUE(emissions->Take().empty());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "ControlStreamSubscribed with invalid control stream id"), 1u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "DataStreamSubscribed with invalid data stream id"), 1u);
}

TEST_F(VoIPChannelsOfSessionTest, AVersionOneListenerThatTakesTheControlStreamSpeaksVersionThree)
{
    StartRegistered();
    Added(PseudoSocketPair::B);
    EXPECT_EQ(emissions->Take(), (std::vector<std::string>{"usage 1 on", "new 1"}));
    Subscription(25, kControl, PseudoSocketPair::B, true);
    // The control stream alone ends B's time as a version-1 listener. Version 3 is not switched on
    // yet, because B has not taken the data stream.
    EXPECT_EQ(emissions->Take(), std::vector<std::string>{"usage 1 off"});
    EXPECT_TRUE(channels->GetV1Listeners().empty());
    // Known as a control-stream listener, it is no version-1 listener again.
    Added(PseudoSocketPair::B);
    EXPECT_TRUE(emissions->Take().empty());
}

TEST_F(VoIPChannelsOfSessionTest, TheOwnAudioStreamAnnouncesVersionOneListenersWithoutChangingUsage)
{
    StartRegistered();
    Subscription(3, 55, PseudoSocketPair::B, true);
    Subscription(3, 55, PseudoSocketPair::B, false);
    // Subscribing names a new listener; unsubscribing says nothing. Usage of version 1 follows the
    // list of listeners, which this stream does not touch.
    EXPECT_EQ(emissions->Take(), std::vector<std::string>{"new 1"});
    EXPECT_FALSE(channels->IsInUse(VoIP_V1));
}

TEST_F(VoIPChannelsOfSessionTest, AParticipantOfAStartingSessionWaitsForItsOwnSessionsInformation)
{
    // Changed before the participant is added, so the session still counts as starting when the
    // event is handled.
    SessionA().active = false;
    StartRegistered();
    Added(PseudoSocketPair::B);
    EXPECT_TRUE(emissions->Take().empty());
    EXPECT_EQ(channels->GetWaitingParticipants().size(), 1u);
    // The session is active from here on, but that alone moves nobody: B is looked at again when
    // information for this session arrives.
    SessionA().active = true;
    // Another session's information names the same participant: ours keeps waiting for its own.
    Raise(rdshared::EVENT_CLIENT_INFO_RECEIVED, Pair()[PseudoSocketPair::A].sessionId + 100, PseudoSocketPair::B);
    EXPECT_TRUE(emissions->Take().empty());
    EXPECT_EQ(channels->GetWaitingParticipants().size(), 1u);
    // The other session's event was of the client kind and this one is of the server kind; the
    // session ID decides, and B then leaves the waiting list as a listener.
    Raise(rdshared::EVENT_SERVER_INFO_RECEIVED, Pair()[PseudoSocketPair::A].sessionId, PseudoSocketPair::B);
    EXPECT_EQ(emissions->Take(), (std::vector<std::string>{"usage 1 on", "new 1"}));
    EXPECT_TRUE(channels->GetWaitingParticipants().empty());
}

TEST_F(VoIPChannelsOfSessionTest, WhoBecomesAVersionOneListenerWhenAdded)
{
    struct Case {
        const char* name;
        bool meeting, active, feature;
        bool listener;
    };
    // In a meeting the participant is taken at once, whatever the other two flags say. Outside
    // one, an active session decides by the feature.
    const Case cases[] = {
        {"meeting, still starting, no feature", true, false, false, true},
        {"active session with the feature", false, true, true, true},
        {"active session without the feature", false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Mode and flags are set before the channels start, so the whole run sees the same values.
        Pair()[PseudoSocketPair::A].params->SetConnectionMode(c.meeting ? rdshared::CConnectParam::ModeMeeting : 0);
        SessionA().active = c.active;
        SessionA().feature = c.feature;
        StartRegistered();
        Added(PseudoSocketPair::B);
        Added(PseudoSocketPair::A); // the own participant
        // Names B again but for another session. In the third case it must not let B in by the
        // back door.
        Raise(rdshared::EVENT_MEETING_NEW_PARTICIPANT, Pair()[PseudoSocketPair::A].sessionId + 1, PseudoSocketPair::B);
        EXPECT_EQ(channels->GetV1Listeners().size(), c.listener ? 1u : 0u);
        // Nobody waits in these cases: the participant is either taken or turned away at once.
        EXPECT_TRUE(channels->GetWaitingParticipants().empty());
        Reset();
    }
}

TEST_F(VoIPChannelsOfSessionTest, StopClosesDataThenControlThenVersionOneAndSilencesTheSignals)
{
    StartRegistered();
    Added(PseudoSocketPair::B);
    emissions->Take();
    const auto socket = std::make_shared<RecordingSocket>();
    // Swapped in after the registrations are through, so the recording holds nothing but what Stop
    // sends, in the order sent.
    SessionA().SetSocket(socket);
    channels->Stop();
    // Data, control, then the version-1 close to the partner.
    ASSERT_EQ(socket->sent.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& [close, sendClass] = socket->sent[i];
        EXPECT_EQ(close.GetType(), 2);
        EXPECT_EQ(close.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassMeeting);
        EXPECT_EQ(close.GetParamU32(3).value, i == 0 ? kData : kControl);
        // Checks only that parameter 4 is there; its value is left open.
        EXPECT_TRUE(close.HasParam(4));
        EXPECT_EQ(sendClass, 136u);
    }
    // Sent because B became a version-1 listener above. It belongs to the session class, unlike
    // the two stream closes, and goes out with send class 192 instead of 136.
    const auto& [v1Close, v1Class] = socket->sent[2];
    EXPECT_EQ(v1Close.GetType(), 42);
    EXPECT_EQ(v1Close.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSession);
    EXPECT_EQ(v1Close.GetParamU32(245).value, 4u);
    EXPECT_EQ(v1Close.GetParamU8(1).value, 1u);
    EXPECT_EQ(v1Class, 192u);
    // Nothing reaches an observer any more, and the events are left.
    Subscription(25, kControl, PseudoSocketPair::B, true);
    Subscription(26, kData, PseudoSocketPair::B, true);
    Added(PseudoSocketPair::C);
    EXPECT_TRUE(emissions->Take().empty());
    // Without a version-1 listener there is no version-1 close.
    auto quiet = VoIPChannelsOfSession::Create(int(Pair()[PseudoSocketPair::A].sessionId), finder);
    // Its registrations end in the recording socket and are never answered; clearing the list
    // below removes them, so only the sends of Stop are looked at.
    quiet->Init([](auto&&...) {}, [](auto&&...) {}, [](auto&&...) {});
    ASSERT_TRUE(Pair().WaitUntilIdle());
    socket->sent.clear();
    quiet->Stop();
    // Without this check the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(socket->sent.empty());
    for (const auto& sent : socket->sent)
        EXPECT_NE(sent.first.GetType(), 42);
}

// Answers, subscriptions and events on three threads at once: the stream IDs the callbacks write
// are read by the other two (the sanitizer build of threads sees a race if they are not atomics).
TEST_F(VoIPChannelsOfSessionTest, AnswersSubscriptionsAndEventsMayArriveOnSeveralThreads)
{
    for (int round = 0; round < 20; ++round) {
        // The service's answers are held, so the only ones that arrive are those played by the
        // thread below.
        Pair().DelayAnswer(PseudoSocketPair::A, [](const BCommand& command) { return command.GetType() == 1; }, 0);
        Start();
        ASSERT_TRUE(Pair().WaitUntilIdle());
        std::thread answers([&] {
            channels->OnDataStreamRegistered(Answer(kData), rdclientbase::CallbackAnswered);
            channels->OnControlStreamRegistered(Answer(kControl), rdclientbase::CallbackAnswered);
        });
        // Subscriptions that come before the matching ID is known are dropped, later ones count.
        // How many get through varies from round to round.
        std::thread subscriptions([&] {
            for (int i = 0; i < 20; ++i) {
                Subscription(25, kControl, PseudoSocketPair::B, i % 2 == 0);
                Subscription(26, kData, PseudoSocketPair::B, i % 2 == 0);
            }
        });
        for (int i = 0; i < 20; ++i)
            Added(PseudoSocketPair::B);
        // Both threads are joined before anything is read or reset, so the list is complete and no
        // callback runs into the teardown.
        answers.join();
        subscriptions.join();
        const auto said = emissions->Take();
        // The other texts depend on how the threads interleave and are not checked. The version-3
        // announcement must come exactly once in whatever order things happen.
        EXPECT_EQ(std::count(said.begin(), said.end(), "created 2 1001 1000"), 1);
        Reset();
    }
}

} // namespace voipchannelsofsessiontest
