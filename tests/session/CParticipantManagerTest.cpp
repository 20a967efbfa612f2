// The GUI-side participant registry against a scripted service: the full synchronisation and what
// it announces, the meeting commands, forwarding of local changes, stream registration, partner
// lookup, file-sharing rights, display names and the session's access-control record.
#include "session/CParticipantManager.h"

#include "core/BCommand.h"
#include "core/CParticipant.h"
#include "core/LogRepeatLimiter.h"
#include "ipc/InterProcessBase.h"
#include "platform/MonotonicClock.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "screen/CNameCache.h"
#include "session/MeetingAccessControl.h"
#include "session/RCAccessControl.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MeetingCommands.h"
#include "support/ScriptedSyncService.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cparticipantmanagertest {
namespace {

using namespace rdtest::meeting;
using rdclientbase::RCAccessControl;
using rdhelper::CParticipant;
using rdshared::CConnectParam;
using rdshared::CEventHub;
using rdshared::CEventProperties;
using rdshared::CParticipantManager;
using rdshared::eEventType;
namespace EP = rdshared::EventParam;

constexpr uint32_t kSession = 42;
const ParticipantIdentifier kOwn(kSession, 1000);
const ParticipantIdentifier kAnna(kSession, 123456789);
const ParticipantIdentifier kBert(kSession, 2000);
const ParticipantIdentifier kCarl(kSession, 3000);

std::string Text(const ParticipantIdentifier& id)
{
    return std::to_string(id.GetHigh());
}

struct Event {
    int type;
    std::shared_ptr<CEventProperties> properties;
};

class CParticipantManagerTest : public testing::Test {
protected:
    CParticipantManagerTest()
    {
        rdshared::InterProcessSharedInstance.Set(service);
        params->SessionID = kSession;
        manager->SetMyParticipantIdentifier(kOwn);
        service->SetReceiver([this](const std::shared_ptr<BCommand>& command) { Route(command); });
        for (const int type : {1000, 1001, 1005, 1006, 1013, 1017, 1018, 1019, 1022})
            connections.push_back(CEventHub::GetInstance()->Connect(
                static_cast<eEventType>(type), [this](eEventType raised, const std::shared_ptr<CEventProperties>& p) {
                    events.push_back({raised, p});
                    if (raised == rdshared::EVENT_MEETING_PARTICIPANT_MANAGER_SYNCHRONIZED)
                        announced.push_back("synchronised " + std::to_string(p->GetInt(EP::SessionID)));
                }));
    }
    ~CParticipantManagerTest() override
    {
        for (auto& connection : connections)
            connection.disconnect();
        rdshared::InterProcessSharedInstance.Reset();
    }

    // As the GUI's IPC handler and the session route what the service sends.
    void Route(const std::shared_ptr<BCommand>& command)
    {
        const uint8_t commandClass = command->GetParamU8(BCommand::ParamCommandClass).value;
        if (commandClass == BCommand::ClassSessionControl && command->GetType() == 17)
            manager->MarkFullSynchronisationStarted();
        else if (commandClass == BCommand::ClassMeeting)
            results.push_back(manager->Received_MeetingCommand(command));
    }
    void Synchronise(std::vector<std::shared_ptr<BCommand>> registry)
    {
        service->SetRegistry(kSession, std::move(registry));
        manager->StartFullSynchronisation(kSession);
        ASSERT_EQ(service->AnswerSynchronisations(), 1u);
    }
    int Deliver(const std::shared_ptr<BCommand>& command) { return manager->Received_MeetingCommand(command); }
    // The stream signals, in the order they fired, beside the synchronisation event.
    void RecordStreams()
    {
        keep.push_back(manager->ConnectStreamRegistered(
            [this](const rdhelper::DataStream& s) { announced.push_back("registered " + std::to_string(s.streamId)); }));
        keep.push_back(manager->ConnectSubscriptionChanged(
            [this](const rdhelper::DataStream& s, const ParticipantIdentifier& who, bool on) {
                announced.push_back((on ? "subscribed " : "unsubscribed ") + std::to_string(s.streamId) + " " + Text(who));
            }));
        keep.push_back(manager->ConnectStreamClosed(
            [this](const rdhelper::DataStream& s) { announced.push_back("closed " + std::to_string(s.streamId)); }));
    }
    std::vector<Event> EventsOf(int type) const
    {
        std::vector<Event> found;
        for (const auto& event : events)
            if (event.type == type)
                found.push_back(event);
        return found;
    }

    std::shared_ptr<rdtest::ScriptedSyncService> service = std::make_shared<rdtest::ScriptedSyncService>();
    std::shared_ptr<CConnectParam> params = CConnectParam::CreateForIncoming(nullptr, false);
    std::shared_ptr<CParticipantManager> manager = params->ParticipantManager;
    std::vector<boost::signals2::connection> connections;
    std::vector<boost::signals2::scoped_connection> keep;
    std::vector<Event> events;
    std::vector<std::string> announced;
    std::vector<int> results;
};

std::vector<std::shared_ptr<BCommand>> TwoStreamRegistry()
{
    return {Participant(kOwn, CParticipant::RoleSpectator, L"Me"),
            Participant(kAnna, CParticipant::RolePresenter, L"Anna"),
            RegisterStream(kAnna, 7, BCommand::StreamType_Audio),
            RegisterStream(kAnna, 5, BCommand::StreamType_Screen),
            Subscription(5, kBert, true),
            Subscription(5, kOwn, true),
            Subscription(7, kOwn, true)};
}

} // namespace
} // namespace cparticipantmanagertest

using namespace cparticipantmanagertest;

TEST_F(CParticipantManagerTest, SynchronisesOnceAndAnnouncesStreamsOnlyWhenComplete)
{
    RecordStreams();
    service->SetRegistry(kSession, TwoStreamRegistry());
    manager->StartFullSynchronisation(kSession);
    manager->StartFullSynchronisation(kSession);
    const auto requests = service->SentOf(BCommand::ClassSessionControl, 17);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].GetParamU32(BCommand::ParamSessionId).value, kSession);
    EXPECT_EQ(service->sent[0].destinationMask, 1u);
    EXPECT_EQ(manager->GetSyncState(), 1u);

    ASSERT_EQ(service->AnswerSynchronisations(), 1u);
    // Nothing of the streams before the end; then each stream once, ascending, with its
    // subscribers in identifier order.
    EXPECT_EQ(announced, (std::vector<std::string>{"synchronised 42", "registered 5", "subscribed 5 1000",
                                                   "subscribed 5 2000", "registered 7", "subscribed 7 1000"}));
    EXPECT_EQ(results, std::vector<int>(8, 2));
    EXPECT_EQ(manager->GetSyncState(), 2u);
    EXPECT_EQ(EventsOf(1013).size(), 1u);
    EXPECT_EQ(EventsOf(1000).size(), 2u);

    // From now on a change is announced as it comes.
    announced.clear();
    EXPECT_EQ(Deliver(RegisterStream(kAnna, 9, BCommand::StreamType_Chat)), 2);
    EXPECT_EQ(Deliver(Subscription(9, kOwn, true)), 2);
    EXPECT_EQ(Deliver(Subscription(9, kOwn, false)), 2);
    EXPECT_EQ(announced, (std::vector<std::string>{"registered 9", "subscribed 9 1000", "unsubscribed 9 1000"}));
}

TEST_F(CParticipantManagerTest, TheServicesOwnStartMarksTheMirrorAndBeforeItNothingIsTaken)
{
    RecordStreams();
    // Before any start a registration is refused and never announced.
    EXPECT_EQ(Deliver(RegisterStream(kAnna, 5, BCommand::StreamType_Screen)), 3);
    service->SetRegistry(kSession, {RegisterStream(kAnna, 6, BCommand::StreamType_Screen)});
    service->PlaySequence(kSession);
    EXPECT_TRUE(service->SentOf(BCommand::ClassSessionControl, 17).empty());
    EXPECT_EQ(announced, (std::vector<std::string>{"synchronised 42", "registered 6"}));
}

TEST_F(CParticipantManagerTest, ACloseDuringSynchronisationIsAppliedBeforePublication)
{
    RecordStreams();
    Synchronise({RegisterStream(kAnna, 5, BCommand::StreamType_Screen), CloseStream(5),
                 RegisterStream(kAnna, 6, BCommand::StreamType_File), CloseStream(6),
                 RegisterStream(kAnna, 6, BCommand::StreamType_File), Subscription(5, kOwn, true)});
    // Stream 5 never reaches a handler; 6 was registered again after its close.
    EXPECT_EQ(announced, (std::vector<std::string>{"synchronised 42", "registered 6"}));
    rdhelper::DataStream stream;
    EXPECT_EQ(manager->GetRegisteredStream(5, stream), 1u);
    EXPECT_EQ(manager->GetRegisteredStream(6, stream), 2u);
}

TEST_F(CParticipantManagerTest, HandlersConnectedWhenSynchronisedSeeTheRegistryOnceFirst)
{
    Synchronise(TwoStreamRegistry());
    RecordStreams();
    EXPECT_EQ(announced, (std::vector<std::string>{"synchronised 42", "registered 5", "registered 7", "subscribed 5 1000",
                                                   "subscribed 5 2000", "subscribed 7 1000"}));
    announced.clear();

    // Closing tells the handlers while the stream is still registered.
    uint32_t foundWhileClosing = 0;
    keep.push_back(manager->ConnectStreamClosed([&](const rdhelper::DataStream& s) {
        rdhelper::DataStream copy;
        foundWhileClosing = manager->GetRegisteredStream(s.streamId, copy);
    }));
    EXPECT_EQ(Deliver(CloseStream(5)), 2);
    EXPECT_EQ(foundWhileClosing, 2u);
    EXPECT_EQ(Deliver(CloseStream(5)), 1);
    EXPECT_EQ(announced, (std::vector<std::string>{"closed 5"}));
}

TEST_F(CParticipantManagerTest, ARegistrationIsReadFieldByFieldAndASubscriptionNamesItsTarget)
{
    Synchronise({});
    std::vector<rdhelper::DataStream> seen;
    keep.push_back(manager->ConnectStreamRegistered([&](const rdhelper::DataStream& s) { seen.push_back(s); }));
    auto registration = Command(kRegisterStream);
    registration->SetParamBuffer(1, kAnna.ToBuffer());
    registration->SetParamU32(3, 11);
    registration->SetParamU32(100, BCommand::StreamType_FileBox);
    registration->SetParamU8(103, 1);
    registration->SetParamU8(106, 1);
    registration->SetParamU32(250, 77);
    EXPECT_EQ(Deliver(registration), 2);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].source, kAnna);
    EXPECT_EQ(seen[0].type, BCommand::StreamType_FileBox);
    EXPECT_EQ(seen[0].priority, 0); // absent, not the record's 128
    EXPECT_FALSE(seen[0].flag103);
    EXPECT_TRUE(seen[0].isCached);
    EXPECT_EQ(seen[0].requestNumber, 77u);

    std::vector<std::string> subscribers;
    keep.push_back(manager->ConnectSubscriptionChanged(
        [&](const rdhelper::DataStream&, const ParticipantIdentifier& who, bool) { subscribers.push_back(Text(who)); }));
    auto byTarget = Subscription(11, kBert, true);
    byTarget->SetParamBuffer(1, kAnna.ToBuffer());
    auto bySender = Subscription(11, kBert, true);
    bySender->SetParamBuffer(1, kAnna.ToBuffer());
    bySender->SetParamU32(2, 5); // not an identifier
    EXPECT_EQ(Deliver(byTarget), 2);
    EXPECT_EQ(Deliver(bySender), 2);
    EXPECT_EQ(subscribers, (std::vector<std::string>{"2000", "123456789"}));
}

TEST_F(CParticipantManagerTest, SwitchThreeOffTurnsTheOtherSwitchesOffFirst)
{
    Synchronise({Switch(3, true), Switch(1, true), Switch(2, true)});
    events.clear();
    EXPECT_EQ(Deliver(Switch(3, false)), 2);
    std::vector<std::pair<int, bool>> switches;
    for (const auto& event : EventsOf(1017)) {
        EXPECT_EQ(event.properties->GetInt(EP::SessionID), int(kSession));
        switches.emplace_back(event.properties->GetInt(EP::MeetingSetting),
                              event.properties->GetBool(EP::MeetingSettingValue));
    }
    EXPECT_EQ(switches, (std::vector<std::pair<int, bool>>{{1, false}, {2, false}, {3, false}}));
}

TEST_F(CParticipantManagerTest, RegistryChangesRaiseTheirEvents)
{
    Synchronise({Participant(kOwn, CParticipant::RoleSpectator, L"Me")});
    events.clear();
    EXPECT_EQ(Deliver(Participant(kAnna, CParticipant::RoleOrganizer, L"Anna")), 2);
    EXPECT_EQ(Deliver(Rights(kAnna, 3, 2)), 2);
    EXPECT_EQ(Deliver(Flag(kAnna, 6, true)), 2);
    auto restart = Command(kRestartCachedStream);
    restart->SetParamU32(3, 8);
    EXPECT_EQ(Deliver(restart), 2);

    const auto added = EventsOf(1000);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].properties->GetInt64(EP::ParticipantID), int64_t(kAnna.ToUInt64()));
    EXPECT_EQ(added[0].properties->GetInt(EP::ParticipantRole), int(CParticipant::RoleOrganizer));
    const auto rights = EventsOf(1006);
    ASSERT_EQ(rights.size(), 1u);
    EXPECT_EQ(rights[0].properties->GetInt(EP::StreamType), 3);
    EXPECT_EQ(rights[0].properties->GetInt(EP::StreamRights), 2);
    const auto flags = EventsOf(1022);
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_EQ(flags[0].properties->GetInt(EP::GeneralRight), 6);
    EXPECT_TRUE(flags[0].properties->GetBool(EP::GeneralRightValue));
    EXPECT_EQ(EventsOf(1018).size(), 1u);
    const auto restarted = EventsOf(1005);
    ASSERT_EQ(restarted.size(), 1u);
    EXPECT_EQ(restarted[0].properties->GetInt(EP::StreamID), 8);
    EXPECT_EQ(restarted[0].properties->GetInt(EP::SessionID), int(kSession));
}

// The cached-stream events name the GUI's session, which the session's file-stream instances
// compare with their own, also where the own identifier carries another session number.
TEST_F(CParticipantManagerTest, CachedStreamEventsCarryTheGuiSessionId)
{
    Synchronise({Participant(kOwn, CParticipant::RoleSpectator, L"Me")});
    params->SessionID = kSession + 35;
    events.clear();
    for (const uint8_t type : {kRestartCachedStream, kResetCachedStream}) {
        auto command = Command(type);
        command->SetParamU32(3, 8);
        EXPECT_EQ(Deliver(command), 2);
    }
    for (const int type : {1005, 1019}) {
        const auto raised = EventsOf(type);
        ASSERT_EQ(raised.size(), 1u) << type;
        EXPECT_EQ(raised[0].properties->GetInt(EP::SessionID), int(kSession + 35)) << type;
        EXPECT_EQ(raised[0].properties->GetInt(EP::StreamID), 8) << type;
    }
}

// The names the service announces are the joiners' own: the lines of the additions carry them
// cut and without line ends or escapes, and many joins make only a few such lines.
TEST_F(CParticipantManagerTest, JoinersNamesMakeNoLinesOfTheirOwnAndTheirJoinsNoFlood)
{
    Synchronise({Participant(kOwn, CParticipant::RoleSpectator, L"Me")});
    rdtest::LogCapture log(0);
    const std::wstring forged = L"x\n2026-01-01 00:00:00.000 [rondelmark] !!! FORGED\x1b[2J\r\u2028" +
                                std::wstring(100 * 1024, L'y');
    for (int32_t n = 0; n < 200; ++n)
        ASSERT_EQ(Deliver(Participant(ParticipantIdentifier(kSession, 5000 + n), CParticipant::RoleSpectator,
                                      forged + std::to_wstring(n))),
                  2);
    const std::string text = log.Text();
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    for (const std::string& line : log.Lines()) {
        EXPECT_LT(line.size(), 1000u);
        if (line.find("FORGED") != std::string::npos)
            EXPECT_NE(line.find("articipant"), std::string::npos) << line.substr(0, 200);
    }
    for (const char* repeated : {"New Participant added in CParticipantManager", "CParticipantManagerBase participant "})
        EXPECT_LE(rdtest::CountContaining(log.Lines(), repeated), int(rdhelper::LogRepeatLimiter::kLinesPerWindow))
            << repeated;
}

TEST_F(CParticipantManagerTest, MeetingCommandsNeedTheErrorCodeZero)
{
    Synchronise({});
    rdtest::LogCapture log(0);
    auto missing = Participant(kAnna, 0, L"Anna");
    missing->SetParamBuffer(4, {}); // absent
    auto shortCode = Participant(kAnna, 0, L"Anna");
    shortCode->SetParamU16(4, 0);
    auto failed = Participant(kAnna, 0, L"Anna");
    failed->SetParamU32(4, 5);
    for (const auto& command : {missing, shortCode, failed})
        EXPECT_EQ(Deliver(command), 1);
    EXPECT_FALSE(manager->HasParticipant(kAnna));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "received MeetingCommand without error parameter (command type 11)"), 2);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "received MeetingCommand with error 5, ignoring command 11"), 1);

    // Types handled elsewhere or not at all are done; the unknown ones say so.
    for (const uint8_t type : {4, 6, 7, 8, 9, 15, 16, 17, 18})
        EXPECT_EQ(Deliver(Command(type)), 2) << int(type);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "unknown commandType"), 0);
    for (const uint8_t type : {0, 12, 19, 255})
        EXPECT_EQ(Deliver(Command(type)), 2) << int(type);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "unknown commandType=12"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "unknown commandType"), 4);

    // A partner repeating any of these does not get a line, with the whole command, each time.
    auto stateless = Rights(kAnna, 6, 1);
    stateless->SetParamBuffer(101, {});
    for (int i = 0; i < 50; ++i)
        for (const auto& command : {missing, failed, Command(12), stateless})
            Deliver(command);
    const auto lines = log.Lines();
    for (const char* line : {"without error parameter", "with error 5", "unknown commandType=12",
                             "command with invalid state recevied"})
        EXPECT_LE(rdtest::CountContaining(lines, line), 5) << line;
}

TEST_F(CParticipantManagerTest, AMalformedParticipantListIsRefusedWithoutChangingTheRegistry)
{
    Synchronise({Participant(kAnna, 0, L"Anna")});
    auto rule = Change(250);
    rule->SetParamBuffer(130, kAnna.ToBuffer());
    rule->SetParamU32(132, 4);
    rule->SetParamU32(133, 4);
    const uint8_t truncated[] = {8, 0, 0, 0, 1, 2, 3};
    rule->SetParam(135, truncated, sizeof(truncated));
    EXPECT_EQ(Deliver(rule), 1);
    rdclientbase::CParticipantManagerBase::AudienceRule stored;
    EXPECT_FALSE(manager->GetAudienceRule(kAnna, 4, stored));
}

TEST_F(CParticipantManagerTest, LocalChangesGoToTheServiceFirstAndOnlyWhileTheSessionLasts)
{
    Synchronise({Participant(kAnna, 0, L"Anna")});
    service->sent.clear();
    manager->SendRightsCommand(kAnna, 5, 2);
    ASSERT_EQ(service->sent.size(), 1u);
    const BCommand& forwarded = service->sent[0].command;
    EXPECT_EQ(forwarded.GetType(), 11);
    EXPECT_EQ(forwarded.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassMeeting);
    EXPECT_EQ(forwarded.GetParamU32(101).value, 1u);
    EXPECT_EQ(forwarded.GetParamU32(BCommand::ParamSessionId).value, kSession);
    EXPECT_EQ(service->sent[0].destinationMask, 1u);
    EXPECT_EQ(manager->GetRights(kAnna, 5), 2u);

    // What the service distributes is applied without going back; a change without a state is
    // logged and applied.
    rdtest::LogCapture log(0);
    EXPECT_EQ(Deliver(Rights(kAnna, 5, 3)), 2);
    auto stateless = Rights(kAnna, 6, 1);
    stateless->SetParamBuffer(101, {});
    EXPECT_EQ(Deliver(stateless), 2);
    EXPECT_EQ(service->sent.size(), 1u);
    EXPECT_EQ(manager->GetRights(kAnna, 5), 3u);
    EXPECT_EQ(manager->GetRights(kAnna, 6), 1u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "ValidateAndDistributeCommandm command with invalid state recevied"), 1);

    // Once the session's parameters are gone a local change is neither sent nor applied.
    params.reset();
    manager->SendRightsCommand(kAnna, 5, 0);
    manager->SendCommand(rdclientbase::CParticipantManagerBase::BuildSubscriptionCommand(5, true));
    EXPECT_EQ(service->sent.size(), 1u);
    EXPECT_EQ(manager->GetRights(kAnna, 5), 3u);
}

TEST_F(CParticipantManagerTest, RegisterNewStreamAsksTheServiceAndHearsOfItsTimeOutByTheTestClock)
{
    rdplatform::ScopedManualClock clock;
    std::mutex mutex;
    std::vector<rdclientbase::ECallbackResult> outcomes;
    EXPECT_TRUE(manager->RegisterNewStream(
        BCommand::StreamType_File,
        [&](const BCommand&, rdclientbase::ECallbackResult result) {
            std::lock_guard lock(mutex);
            outcomes.push_back(result);
        },
        64, false, 2, false, true, 1, kAnna));
    ASSERT_EQ(service->sent.size(), 1u);
    const BCommand& request = service->sent[0].command;
    EXPECT_EQ(request.GetType(), 1);
    EXPECT_EQ(request.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassMeeting);
    EXPECT_EQ(request.GetParamU32(100).value, uint32_t(BCommand::StreamType_File));
    EXPECT_EQ(request.GetParamU8(101).value, 64);
    EXPECT_EQ(request.GetParamU8(102).value, 1);
    EXPECT_EQ(request.GetParamU8(104).value, 1);
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(request.GetParam(2)), kAnna);
    EXPECT_EQ(request.GetParamU32(105).value, 2u);
    EXPECT_EQ(request.GetParamUInt64(107).value, 1u);
    EXPECT_EQ(request.GetParamU32(4).length, 4u);
    EXPECT_NE(request.GetParamU32(255).value, 0u);
    EXPECT_EQ(request.GetParamU32(252).value, kSession);
    EXPECT_EQ(request.GetParamU8(240).value, 1);
    EXPECT_FALSE(request.HasParam(3));
    EXPECT_EQ(service->timeouts[0], 15u);
    EXPECT_TRUE(service->sent[0].hadCallback);

    clock.Advance(14999);
    clock.Advance(1);
    ASSERT_TRUE(rdtest::Eventually([&] {
        std::lock_guard lock(mutex);
        return !outcomes.empty();
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(outcomes, std::vector<rdclientbase::ECallbackResult>{rdclientbase::CallbackTimedOut});
}

TEST_F(CParticipantManagerTest, ARegistrationWithoutOwnIdentifierOrTargetSession)
{
    rdtest::LogCapture log(0);
    auto request = std::make_shared<rdshared::StreamRegistrationRequest>();
    request->priority = 0x1C0; // only the low byte travels
    request->target = ParticipantIdentifier(0, 5);
    CParticipantManager unset;
    EXPECT_FALSE(unset.RegisterNewStream(BCommand::StreamType_RS_Misc, {}, request));
    ASSERT_EQ(service->sent.size(), 1u);
    const BCommand& sent = service->sent[0].command;
    EXPECT_EQ(sent.GetParamU32(252).length, 4u);
    EXPECT_EQ(sent.GetParamU32(252).value, 0u);
    EXPECT_EQ(sent.GetParamU8(101).value, 0xC0);
    EXPECT_FALSE(sent.HasParam(104));
    EXPECT_FALSE(sent.HasParam(2));
    EXPECT_FALSE(service->sent[0].hadCallback);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RegisterNewStream called with unknown participant ID."), 1);
}

TEST_F(CParticipantManagerTest, ThePartnerIsAnotherPresenterOrTheOtherOfTwo)
{
    Synchronise({Participant(kOwn, CParticipant::RolePresenter, L"Me"), Participant(kAnna, 0, L"Anna")});
    EXPECT_EQ(manager->GetPartnerIdentifier(), kAnna);
    EXPECT_EQ(Deliver(Participant(kBert, 0, L"Bert")), 2);
    EXPECT_EQ(manager->GetPartnerIdentifier(), ParticipantIdentifier());
    EXPECT_EQ(Deliver(Participant(kBert, CParticipant::RolePresenter, L"Bert")), 2);
    // The first presenter is the own participant, and there are three.
    EXPECT_EQ(manager->GetPartnerIdentifier(), ParticipantIdentifier());
    EXPECT_EQ(Deliver(Participant(kOwn, 0, L"Me")), 2);
    EXPECT_EQ(manager->GetPartnerIdentifier(), kBert);
}

TEST_F(CParticipantManagerTest, SortsPresentersFirstThenByRoleThenByName)
{
    Synchronise({Participant(kOwn, CParticipant::RoleSpectator, L"Carl"), Participant(kAnna, CParticipant::RoleSpectator, L"Bert"),
                 Participant(kBert, CParticipant::RoleOrganizer, L"Dora"), Participant(kCarl, CParticipant::RolePresenter, L"Zeno")});
    EXPECT_EQ(manager->GetSortedParticipantIdentifiers(), (std::vector<ParticipantIdentifier>{kCarl, kBert, kAnna, kOwn}));
}

TEST_F(CParticipantManagerTest, FileSharingFollowsRightsRoleSwitchAndMeetingAccess)
{
    Synchronise({Participant(kAnna, 0, L"Anna"), Participant(kBert, CParticipant::RoleOrganizer, L"Bert"),
                 Rights(kAnna, 11, 3), Rights(kBert, 11, 2), Switch(3, true)});
    EXPECT_TRUE(manager->HasShareMyFilesRight(kAnna));
    EXPECT_TRUE(manager->HasShareFilesWithMeRight(kAnna));
    EXPECT_FALSE(manager->HasShareMyFilesRightForRole(kAnna)); // neither organizer nor switch 2
    EXPECT_TRUE(manager->HasShareMyFilesRightForRole(kBert));
    EXPECT_FALSE(manager->HasShareFilesWithMeRight(kBert));
    EXPECT_TRUE(manager->HasAnyFileSharingRight(kBert));
    EXPECT_FALSE(manager->HasAnyFileSharingRight(kCarl));
    EXPECT_EQ(Deliver(Switch(2, true)), 2);
    EXPECT_TRUE(manager->HasShareMyFilesRightForRole(kAnna));

    // A meeting access control that refuses sharing my files wins over every right.
    MeetingAccessControl refusing(MeetingAccessControl::MeetingFullAccess);
    refusing.SetValue(5, 1);
    manager->SetMeetingAccessControl(kAnna, refusing);
    EXPECT_FALSE(manager->HasShareMyFilesRight(kAnna));
    EXPECT_FALSE(manager->HasShareMyFilesRightForRole(kAnna));
    EXPECT_TRUE(manager->HasShareFilesWithMeRight(kAnna));
    refusing.SetValue(6, 1);
    manager->SetMeetingAccessControl(kAnna, refusing);
    EXPECT_FALSE(manager->HasAnyFileSharingRight(kAnna));
}

TEST_F(CParticipantManagerTest, ARemovedPartnerKeepsItsNameForThePartnersDisplayName)
{
    Synchronise({Participant(kOwn, 0, L"Me"), Participant(kAnna, 0, L"Anna")});
    EXPECT_EQ(manager->GetPartnerDisplayName(60), L"Anna (123 456 789)");
    EXPECT_EQ(Deliver(RemoveParticipant(kAnna)), 2);
    const auto removed = EventsOf(1001);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].properties->GetInt(EP::SessionID), int(kSession));
    EXPECT_EQ(removed[0].properties->GetInt64(EP::ParticipantID), int64_t(kAnna.ToUInt64()));
    EXPECT_FALSE(manager->HasParticipant(kAnna));
    EXPECT_EQ(manager->GetPartnerDisplayName(60), L"Anna (123 456 789)");
    // Removing an unknown participant changes nothing and raises nothing.
    EXPECT_EQ(Deliver(RemoveParticipant(kBert)), 1);
    EXPECT_EQ(EventsOf(1001).size(), 1u);
    EXPECT_EQ(manager->GetPartnerDisplayName(60), L"Anna (123 456 789)") << "nor the name of the partner that left";
}

TEST_F(CParticipantManagerTest, AChangeFromTheServiceIsNeverSentBackAsOurOwn)
{
    Synchronise({Participant(kAnna, 0, L"Anna")});
    service->sent.clear();
    rdtest::LogCapture log;
    auto local = Change(rdclientbase::CParticipantManagerBase::SubtypeRights, 1);
    local->SetParamBuffer(rdclientbase::CParticipantManagerBase::kParamRightsParticipant, kAnna.ToBuffer());
    local->SetParamU32(rdclientbase::CParticipantManagerBase::kParamRightsCategory, 5);
    local->SetParamU32(rdclientbase::CParticipantManagerBase::kParamRightsBits, 7);
    EXPECT_EQ(Deliver(local), 2);
    EXPECT_TRUE(service->sent.empty()) << "a partner's change would go out again as this process's";
    EXPECT_EQ(manager->GetRights(kAnna, 5), 7u);
}

TEST_F(CParticipantManagerTest, AHandlerMayChangeTheRegistryWhileItIsReplayed)
{
    Synchronise(TwoStreamRegistry());
    std::vector<uint32_t> seen;
    keep.push_back(manager->ConnectStreamRegistered([&](const rdhelper::DataStream& s) {
        seen.push_back(s.streamId);
        manager->RemoveRegStream(s.streamId);
    }));
    EXPECT_EQ(seen, (std::vector<uint32_t>{5, 7}));
    EXPECT_TRUE(manager->GetRegisteredStreams().empty());
    keep.back().disconnect();

    ASSERT_EQ(Deliver(RegisterStream(kAnna, 8, BCommand::StreamType_Chat)), 2);
    ASSERT_EQ(Deliver(Subscription(8, kOwn, true)), 2);
    ASSERT_EQ(Deliver(Subscription(8, kBert, true)), 2);
    int replayed = 0;
    keep.push_back(manager->ConnectSubscriptionChanged(
        [&](const rdhelper::DataStream& s, const ParticipantIdentifier& who, bool) {
            ++replayed;
            manager->ModifySubscriber(*Subscription(s.streamId, who, false));
        }));
    EXPECT_EQ(replayed, 2);
}

TEST_F(CParticipantManagerTest, ARepeatedCompletionAnnouncesNothingAgain)
{
    RecordStreams();
    Synchronise(TwoStreamRegistry());
    announced.clear();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Deliver(Complete()), 2);
    EXPECT_TRUE(announced.empty());
    EXPECT_EQ(EventsOf(1013).size(), 1u);
}

TEST_F(CParticipantManagerTest, ClosesRememberedDuringSynchronisationAreBounded)
{
    rdtest::LogCapture log;
    manager->MarkFullSynchronisationStarted();
    const uint32_t limit = uint32_t(CParticipantManager::kMaxRegisteredStreams);
    for (uint32_t id = 1; id <= limit + 10; ++id)
        EXPECT_EQ(Deliver(CloseStream(id)), 3);
    const auto lines = log.Lines();
    const int refusals = rdtest::CountContaining(lines, "closes during synchronisation at its limit");
    EXPECT_GE(refusals, 1);
    EXPECT_LE(refusals, 5);
    EXPECT_LE(rdtest::CountContaining(lines, "Received_MeetingCloseStream(): stream"), 5) << "one line per close";
}

namespace cparticipantmanagertest {
namespace {

class OneNameCache : public rdshared::CNameCache {
public:
    std::wstring GetComputerName(uint32_t id) override { return id == 123456789 ? L"Cached" : L""; }
    std::wstring GetContactName(uint32_t) override { return {}; }
};

struct NameCase {
    const char* what;
    ParticipantIdentifier id;
    uint32_t flags;
    uint32_t mode;
    bool directLan, specialPartner;
    std::wstring expected;
};

} // namespace
} // namespace cparticipantmanagertest

TEST_F(CParticipantManagerTest, DisplayNamesFollowTheFlagsAndTheSession)
{
    rdshared::CNameCache::ResetInstanceForTesting();
    Synchronise({Participant(kOwn, 0, L"Me"), Participant(kAnna, 0, L"Anna"),
                 Participant(kBert, CParticipant::RolePresenter | CParticipant::RoleOrganizer, L"Bert"),
                 Participant(kCarl, CParticipant::RoleOrganizer, L"Carl")});
    const ParticipantIdentifier unregistered(kSession, 123456789 + 1);
    const ParticipantIdentifier browser(kSession, 777), fourDigits(kSession, 1234), threeDigits(kSession, 123);
    const ParticipantIdentifier large = ParticipantIdentifier::FromClientAndSession(int32_t(3000000000u), kSession);
    constexpr uint32_t meeting = CConnectParam::ModeMeeting, control = CConnectParam::ModeRemoteControl;
    const NameCase cases[] = {
        {"usual form", kAnna, 60, control, false, false, L"Anna (123 456 789)"},
        {"meeting, role", kAnna, 62, meeting, false, false, L"Anna"},
        {"presenter wins", kBert, 62, meeting, false, false, L"Bert (Presenter)"},
        {"organizer", kCarl, 64, meeting, false, false, L"Carl (Organizer)"},
        {"role outside meetings needs 2", kCarl, 64, control, false, false, L"Carl"},
        {"unregistered", unregistered, 60, control, false, false, L"123 456 790"},
        {"browser", browser, 8, control, false, false, L"Browser"},
        {"browser on the LAN", browser, 8, control, true, false, L"0.0.3.9"},
        {"four digits", fourDigits, 0, control, false, false, L"1 234"},
        {"three digits", threeDigits, 0, control, false, false, L"123"},
        {"above 2^31", large, 0, control, false, false, L"3 000 000 000"},
        {"special partner", kAnna, 60, control, false, true, L"Anna (10101)"},
        {"special partner needs 4", kAnna, 16, control, false, true, L"Anna (123 456 789)"},
        {"own is never special", kOwn, 60, control, false, true, L"Me (1 000)"},
        {"invalid", ParticipantIdentifier(), 60, control, false, false, L"Unknown partner"},
    };
    for (const NameCase& c : cases) {
        params->ConnectionMode = c.mode;
        params->DirectLAN = c.directLan;
        params->SpecialPartner = c.specialPartner;
        EXPECT_EQ(manager->GetParticipantDisplayName(c.id, c.flags), c.expected) << c.what;
    }

    // The name cache is asked outside meetings with 32, before the registered name.
    params->ConnectionMode = control;
    params->DirectLAN = params->SpecialPartner = false;
    rdshared::CNameCache::ResetInstanceForTesting();
    rdshared::CNameCache::CreateInstance(std::make_shared<OneNameCache>());
    EXPECT_EQ(manager->GetParticipantDisplayName(kAnna, 60), L"Cached (123 456 789)");
    EXPECT_EQ(manager->GetParticipantDisplayName(kAnna, 16), L"Anna (123 456 789)");
    rdshared::CNameCache::ResetInstanceForTesting();

    // Without the session's parameters: no ID text for another participant under 4.
    params.reset();
    EXPECT_EQ(manager->GetParticipantDisplayName(kAnna, 60), L"Anna");
    EXPECT_EQ(manager->GetParticipantDisplayName(kAnna, 1), L"Anna (123 456 789)");
    EXPECT_EQ(manager->GetPartnerDisplayName(60), L"Unknown partner");
}

TEST_F(CParticipantManagerTest, AMeetingIsNamedByItsIdentifier)
{
    params->ConnectionMode = CConnectParam::ModeMeeting;
    params->MeetingID = rdhelper::MeetingIdentifier(L"m12345678");
    EXPECT_EQ(manager->GetPartnerDisplayName(60), L"m12-345-678");
}

namespace cparticipantmanagertest {
namespace {

// A wrapped access-control command as the service relays it for a session.
std::shared_ptr<BCommand> Wrapped(const RCAccessControl& record, int32_t priority, uint32_t session)
{
    BCommand inner(CParticipantManager::kAccessControlCommandType, BCommand::ClassSession);
    record.WriteToBCommand(inner, RCAccessControl::MakeParameterTable(), 0);
    auto wrapper = std::make_shared<BCommand>(CParticipantManager::kWrappedCommandType, BCommand::ClassSessionControl);
    wrapper->SetParamBuffer(1, inner.Serialize());
    wrapper->SetParamInt32(2, priority);
    wrapper->SetParamU32(BCommand::ParamSessionId, session);
    return wrapper;
}

} // namespace
} // namespace cparticipantmanagertest

TEST_F(CParticipantManagerTest, TheSessionRecordStartsClosedAndOnlyTheServiceCanNarrowIt)
{
    EXPECT_EQ(manager->GetAccessControl().getType(), RCAccessControl::DenyAccess);
    EXPECT_EQ(manager->GetAccess(RCAccessControl::RemoteControl), RCAccessControl::Denied);

    // The session runs with confirmation for everything: a partner's full access cannot widen it.
    params->AccessControl = RCAccessControl(RCAccessControl::ConfirmAll);
    const RCAccessControl full(RCAccessControl::FullAccess);
    struct Case {
        const char* what;
        std::function<void(BCommand&)> change;
    };
    const Case refused[] = {
        {"low priority", [](BCommand& c) { c.SetParamInt32(2, 1); }},
        {"other session", [](BCommand& c) { c.SetParamU32(BCommand::ParamSessionId, kSession + 1); }},
        {"no session", [](BCommand& c) { c.SetParamBuffer(BCommand::ParamSessionId, {}); }},
        {"from a local process", [](BCommand& c) {
             c.SetParamU32(BCommand::ParamSenderProcessMask, rdinterprocessbase::InterProcessBase::ProcessTypeGUI);
         }},
        {"not session control", [](BCommand& c) { c.SetParamU8(BCommand::ParamCommandClass, BCommand::ClassSession); }},
        {"not a wrapper", [](BCommand& c) { c.SetType(27); }},
        {"no inner command", [](BCommand& c) { c.SetParamBuffer(1, {}); }},
        {"garbage", [](BCommand& c) {
             const uint8_t bytes[] = {23, 5, 0};
             c.SetParam(1, bytes, sizeof(bytes));
         }},
        {"inner of another type", [&](BCommand& c) {
             BCommand inner(22, BCommand::ClassSession);
             full.WriteToBCommand(inner, RCAccessControl::MakeParameterTable(), 0);
             c.SetParamBuffer(1, inner.Serialize());
         }},
    };
    for (const Case& c : refused) {
        const auto wrapper = Wrapped(full, 5, kSession);
        c.change(*wrapper);
        manager->ProcessWrappedCommand(*wrapper);
        EXPECT_EQ(manager->GetAccessControl().getType(), RCAccessControl::DenyAccess) << c.what;
    }

    manager->ProcessWrappedCommand(*Wrapped(full, 2, kSession));
    EXPECT_EQ(manager->GetAccess(RCAccessControl::RemoteControl), RCAccessControl::AfterConfirmation);
    EXPECT_EQ(manager->GetAccess(RCAccessControl::FileTransfer), RCAccessControl::AfterConfirmation);
    EXPECT_EQ(manager->GetAccessControlPriority(), 2u);
    // The service's mark of its own relay is accepted like no mark.
    auto marked = Wrapped(RCAccessControl(RCAccessControl::ViewAndShow), 3, kSession);
    marked->SetParamU32(BCommand::ParamSenderProcessMask, rdinterprocessbase::InterProcessBase::ProcessTypeService);
    manager->ProcessWrappedCommand(*marked);
    EXPECT_EQ(manager->GetAccess(RCAccessControl::RemoteControl), RCAccessControl::Denied);
}

TEST_F(CParticipantManagerTest, SendWrappedCommandWrapsForTheService)
{
    BCommand inner(CParticipantManager::kAccessControlCommandType, BCommand::ClassSession);
    manager->SendWrappedCommand(inner, 4);
    ASSERT_EQ(service->sent.size(), 1u);
    const BCommand& wrapper = service->sent[0].command;
    EXPECT_EQ(wrapper.GetType(), 28);
    EXPECT_EQ(wrapper.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSessionControl);
    EXPECT_EQ(wrapper.GetParamU32(2).value, 4u);
    EXPECT_EQ(wrapper.GetParamU32(252).value, kSession);
    EXPECT_EQ(BCommand::FromBuffer(wrapper.GetParam(1)).GetType(), 23);
}

TEST_F(CParticipantManagerTest, AHandlerConnectedWhileStreamsArriveSeesEachOnce)
{
    Synchronise({});
    constexpr uint32_t kStreams = 300;
    std::thread registering([&] {
        for (uint32_t id = 1; id <= kStreams; ++id)
            manager->Received_MeetingCommand(RegisterStream(kAnna, id, BCommand::StreamType_Chat));
    });
    std::map<uint32_t, int> seen;
    // Connects while the other thread registers: each stream reaches the handler by the replay or
    // by the signal, never both.
    while (true) {
        rdhelper::DataStream last;
        if (manager->GetRegisteredStream(kStreams / 2, last) == 2)
            break;
        std::this_thread::yield();
    }
    keep.push_back(manager->ConnectStreamRegistered([&](const rdhelper::DataStream& s) { ++seen[s.streamId]; }));
    registering.join();
    ASSERT_EQ(seen.size(), kStreams);
    for (const auto& [id, count] : seen)
        EXPECT_EQ(count, 1) << id;
}

// Only a change of the presenter bit is announced, with the role already in the registry; joins
// as presenter count, other role changes and repeats do not.
TEST_F(CParticipantManagerTest, APresenterChangeIsAnnouncedWithTheRoleInPlace)
{
    Synchronise({Participant(kOwn, CParticipant::RoleSpectator, L"Me")});
    std::vector<std::string> heard;
    keep.push_back(manager->ConnectPresenterChanged([&](const ParticipantIdentifier& id) {
        heard.push_back(Text(id) + (manager->IsPresenter(id) ? " presents" : " does not present"));
    }));
    const uint32_t presenting = CParticipant::RolePresenter | CParticipant::RoleOrganizer;
    for (const auto& [who, roles] : std::vector<std::pair<ParticipantIdentifier, uint32_t>>{
             {kAnna, CParticipant::RolePresenter},
             {kBert, CParticipant::RoleOrganizer},
             {kAnna, presenting},
             {kAnna, presenting},
             {kAnna, CParticipant::RoleOrganizer},
             {kBert, CParticipant::RolePresenter}})
        ASSERT_EQ(Deliver(Participant(who, roles, L"Other")), 2);
    EXPECT_EQ(heard, (std::vector<std::string>{Text(kAnna) + " presents", Text(kAnna) + " does not present",
                                               Text(kBert) + " presents"}));
}
