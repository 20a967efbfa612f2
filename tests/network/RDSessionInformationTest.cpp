#include "network/RDSessionInformation.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "network/BCommandClassHandler.h"
#include "network/BandwidthTest.h"
#include "network/CCommandReceiver.h"
#include "network/CCommandSender.h"
#include "network/DataCmdSender.h"
#include "network/IPCHandler.h"
#include "network/MeetingAuthenticationSender.h"
#include "network/MeetingCommandReceiver.h"
#include "network/PacketTracer.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "network/SessionMembers.h"
#include "support/SilentRemoteSession.h"

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using rdnetwork::RDSessionInformation;
using rdnetwork::RDSessionInformationManager;

namespace {

using Events = std::vector<std::string>;

// A member of the slot's class that notes its number when it is initialised, shut down or
// destroyed, and on destruction whether the record still held its transport session and tracer.
template <class Base>
class Probe : public Base {
public:
    Probe(RDSessionInformation& session, int number, Events& events)
        : Base(session), m_Record(session), m_Number(number), m_Events(events)
    {
    }
    ~Probe() override
    {
        m_Events.push_back("destroy " + std::to_string(m_Number) +
                           (m_Record.RemoteSession.expired() ? "" : " with transport") +
                           (m_Record.PacketTracerInstance ? " with tracer" : ""));
    }
    void Initialize() override { m_Events.push_back("init " + std::to_string(m_Number)); }
    void Shutdown() override { m_Events.push_back("shutdown " + std::to_string(m_Number)); }

private:
    RDSessionInformation& m_Record;
    const int m_Number;
    Events& m_Events;
};

// Probes in the slots whose classes are this layer's or placeholders, at both ends of the table
// and where the creation order differs from the table's. The slots of other layers' members are
// emptied, so that only the probes see the initialiser's calls.
void PlaceProbes(RDSessionInformation& s, Events& events)
{
    using namespace rdnetwork;
    s.ExchangeCurrentDataCmdSender(nullptr);
    s.LegacyDataCmdSenderMember.reset();
    s.StreamedDataCmdSenderMember.reset();
    s.CCommandReceiverMember.reset();
    s.LegacyDataCmdReceiverMember.reset();
    s.SessionControlMember.reset();
    s.IPCHandlerMember.reset();
    s.CCommandSenderMember = std::make_unique<Probe<CCommandSender>>(s, 1, events);
    s.MeetingAuthenticationSenderMember = std::make_unique<Probe<MeetingAuthenticationSender>>(s, 4, events);
    s.MeetingCommandReceiverMember = std::make_unique<Probe<MeetingCommandReceiver>>(s, 11, events);
    s.BandwidthTestMember = std::make_unique<Probe<BandwidthTest>>(s, 15, events);
    s.ParticipantManagerMember = std::make_unique<Probe<CPersistentParticipantManager>>(s, 24, events);
    s.PseudoRoutableCmdHandlerMember = std::make_unique<Probe<PseudoRoutableCmdHandler>>(s, 25, events);
    s.SessionStatisticsMember = std::make_unique<Probe<SessionStatisticsLinux>>(s, 26, events);
    s.StreamManagerMember = std::make_unique<Probe<StreamManagerAsio>>(s, 27, events);
    s.ConsoleHandlerMember = std::make_unique<Probe<RDConsoleHandler>>(s, 28, events);
}

// Notes the number of every member the initialiser is asked to make, and whether the legacy
// sender is the current data sender by then.
class RecordingInitializer : public rdnetwork::RDSessionInfoInitializerLinux {
public:
    std::vector<int> made;
    std::optional<int> firstWithLegacySender;

protected:
    void CreateMember(RDSessionInformation& session, int number) override
    {
        made.push_back(number);
        if (!firstWithLegacySender && session.GetCurrentDataCmdSender() &&
            session.GetCurrentDataCmdSender() == session.LegacyDataCmdSenderMember.get())
            firstWithLegacySender = number;
        RDSessionInfoInitializerLinux::CreateMember(session, number);
    }
};

TEST(RDSessionInformation, ARegisteredRecordHasEveryMemberTheLegacySenderAndAFreshTracer)
{
    RDSessionInformationManager registry;
    const auto session = registry.CreateSession(0);
    for (int number = 1; number <= rdnetwork::RDSessionInfoInitializer::kMemberCount; ++number)
        EXPECT_NE(session->GetMember(number), nullptr) << number;
    EXPECT_EQ(session->GetMember(0), nullptr);
    EXPECT_EQ(session->GetMember(29), nullptr);
    EXPECT_NE(dynamic_cast<rdnetwork::SessionControlLinux*>(session->SessionControlMember.get()), nullptr);
    EXPECT_NE(dynamic_cast<rdnetwork::SessionStatisticsLinux*>(session->SessionStatisticsMember.get()), nullptr);
    EXPECT_EQ(session->GetCurrentDataCmdSender(), session->LegacyDataCmdSenderMember.get());

    const auto tracer = session->PacketTracerInstance;
    ASSERT_NE(dynamic_cast<rdnetwork::PacketTracerImpl*>(tracer.get()), nullptr);
    EXPECT_EQ((std::vector<int32_t>{tracer->LastPacketReceived(), tracer->LastAckSent(), tracer->LastPacketSent(),
                                    tracer->ResendRequestCount()}),
              (std::vector<int32_t>{0, 0, 0, 0}));
}

TEST(RDSessionInformation, MembersAreMadeWithTheParticipantManagerLastAndVisitedInTableOrder)
{
    Events events;
    RDSessionInformationManager registry;
    const auto session = registry.CreateSession(0);
    session->ExchangeCurrentDataCmdSender(nullptr);
    session->SessionControlMember = std::make_unique<rdnetwork::SessionControl>(*session);
    auto* const tracer = session->PacketTracerInstance.get();

    RecordingInitializer initializer;
    initializer.CreateMembers(*session);
    EXPECT_EQ(initializer.made, (std::vector<int>{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                                  15, 16, 17, 18, 19, 20, 21, 22, 23, 25, 28, 27, 24}));
    EXPECT_EQ(initializer.firstWithLegacySender, 4) << "set as soon as the streamed sender exists";
    EXPECT_NE(dynamic_cast<rdnetwork::SessionControlLinux*>(session->SessionControlMember.get()), nullptr)
        << "this platform's session control replaces whatever was there";
    EXPECT_EQ(session->PacketTracerInstance.get(), tracer) << "a tracer in place is kept";

    PlaceProbes(*session, events);
    initializer.InitializeMembers(*session);
    initializer.ShutdownMembers(*session);
    EXPECT_EQ(events, (Events{"init 1", "init 4", "init 11", "init 15", "init 24", "init 25", "init 26", "init 27",
                              "init 28", "shutdown 1", "shutdown 4", "shutdown 11", "shutdown 15", "shutdown 24",
                              "shutdown 25", "shutdown 26", "shutdown 27", "shutdown 28"}));
}

TEST(RDSessionInformation, TheBaseInitialiserLeavesTheStatisticsSlotEmpty)
{
    RDSessionInformationManager registry;
    const auto session = registry.CreateSession(0);
    session->SessionStatisticsMember.reset();
    rdnetwork::RDSessionInfoInitializer base;
    base.CreateMembers(*session);
    EXPECT_EQ(session->SessionStatisticsMember, nullptr);
    base.InitializeMembers(*session);
    base.ShutdownMembers(*session);
}

TEST(RDSessionInformation, DestructionDropsTransportAndTracerBeforeMembersGoInReverseOrder)
{
    Events events;
    const auto transport = std::make_shared<rdtest::SilentRemoteSession>();
    {
        RDSessionInformationManager registry;
        auto session = registry.CreateSession(0);
        PlaceProbes(*session, events);
        session->RemoteSession = transport;
        events.clear();
    }
    EXPECT_EQ(events, (Events{"destroy 28", "destroy 27", "destroy 26", "destroy 25", "destroy 24", "destroy 15",
                              "destroy 11", "destroy 4", "destroy 1"}));
    EXPECT_EQ(transport.use_count(), 1) << "the record never owned its transport session";
}

TEST(PacketTracer, CountersAreIndependentAndResendRequestsAddUp)
{
    rdnetwork::PacketTracerImpl tracer;
    tracer.SetLastPacketReceived(7);
    tracer.SetLastAckSent(5);
    tracer.SetLastPacketSent(-2);
    tracer.AddResendRequests(3);
    tracer.AddResendRequests(2);
    EXPECT_EQ((std::vector<int32_t>{tracer.LastPacketReceived(), tracer.LastAckSent(), tracer.LastPacketSent(),
                                    tracer.ResendRequestCount()}),
              (std::vector<int32_t>{7, 5, -2, 5}));
}

// The class handler's path for a list of filter answers: what ran, in order.
Events ClassHandlerRun(const std::vector<bool>& filterAnswers)
{
    RDSessionInformationManager registry;
    const auto session = registry.CreateSession(0);
    rdnetwork::RecordingClassHandler handler(*session);
    Events events;
    handler.NotifySignal.connect([&](rdhelper::BCommand&) { events.push_back("notify"); });
    for (std::size_t i = 0; i < filterAnswers.size(); ++i)
        handler.FilterSignal.connect([&, i](rdhelper::BCommand&) {
            events.push_back("filter " + std::to_string(i));
            return bool(filterAnswers[i]);
        });
    handler.AfterSignal.connect([&](rdhelper::BCommand&) {
        events.push_back("after, handled " + std::to_string(handler.Log.Calls().size()));
    });
    rdhelper::BCommand command(1, rdhelper::BCommand::ClassSession);
    handler.ProcessBCommand(command);
    if (handler.Log.Calls().empty())
        events.push_back("not handled");
    return events;
}

TEST(BCommandClassHandler, TheFirstFilterThatTakesTheCommandEndsItsPath)
{
    EXPECT_EQ(ClassHandlerRun({}), (Events{"notify", "after, handled 1"}));
    EXPECT_EQ(ClassHandlerRun({false, false}), (Events{"notify", "filter 0", "filter 1", "after, handled 1"}));
    EXPECT_EQ(ClassHandlerRun({false, true}), (Events{"notify", "filter 0", "filter 1", "not handled"}));
    EXPECT_EQ(ClassHandlerRun({true, false}), (Events{"notify", "filter 0", "not handled"}));
}

// Signals that never had a slot are skipped; a slot connected later, or through connect_extended,
// sees the next command.
TEST(BCommandClassHandler, ASlotConnectedAfterCommandsWentByUnheardSeesTheNext)
{
    RDSessionInformationManager registry;
    const auto session = registry.CreateSession(0);
    rdnetwork::RecordingClassHandler handler(*session);
    rdhelper::BCommand command(1, rdhelper::BCommand::ClassSession);
    handler.ProcessBCommand(command);
    EXPECT_EQ(handler.Log.Calls().size(), 1u);

    Events events;
    handler.NotifySignal.connect_extended(
        [&](const boost::signals2::connection&, rdhelper::BCommand&) { events.push_back("notify"); });
    handler.FilterSignal.connect([&](rdhelper::BCommand&) {
        events.push_back("filter");
        return true;
    });
    handler.ProcessBCommand(command);
    EXPECT_EQ(events, (Events{"notify", "filter"}));
    EXPECT_EQ(handler.Log.Calls().size(), 1u);
}

// Records the sends handed to it; their completions stay with it, as with a real transport.
class RecordingTransport : public rdtest::SilentRemoteSession {
public:
    void SendCmd(const rdhelper::CCommand& command, Handler first, Handler second, uint32_t selector) override
    {
        sends.emplace_back(command.GetType(), selector);
        held.push_back(std::move(first));
        held.push_back(std::move(second));
    }
    std::vector<std::pair<uint16_t, uint32_t>> sends;
    std::vector<Handler> held;
};

struct SendRun {
    Events events;
    std::vector<std::pair<uint16_t, uint32_t>> sends;
    bool operator==(const SendRun&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SendRun& run)
{
    for (const std::string& event : run.events)
        out << event << "; ";
    return out << run.sends.size() << " sends";
}

// One command of type 42 on selector 1003 through a record's sender with filters of those
// (group, answer) pairs, connected in that order, with or without a transport session.
SendRun Send(const std::vector<std::pair<int, bool>>& filters, bool withTransport)
{
    RDSessionInformationManager registry;
    const auto session = registry.CreateSession(0);
    const auto transport = std::make_shared<RecordingTransport>();
    if (withTransport)
        session->RemoteSession = transport;
    auto& sender = *session->CCommandSenderMember;
    SendRun run;
    sender.NotifySignal.connect([&](const rdhelper::CCommand&) { run.events.push_back("notify"); });
    for (std::size_t i = 0; i < filters.size(); ++i)
        sender.FilterSignal.connect(filters[i].first, [&, i](const rdhelper::CCommand&) {
            run.events.push_back("filter " + std::to_string(i));
            return filters[i].second;
        });
    sender.AfterSignal.connect([&](const rdhelper::CCommand&) { run.events.push_back("after"); });
    const auto completion = [&](const char* name) {
        return [&run, name](const boost::system::error_code& error) {
            run.events.push_back(std::string(name) + " " + (error ? error.message() : "success"));
        };
    };
    sender.Send(rdhelper::CCommand(42), completion("first"), completion("second"),
                rdnetwork::CCommandSender::kSelectorActive);
    run.sends = transport->sends;
    return run;
}

TEST(CCommandSender, FiltersTakeCommandsOffTheTransportAndEverySendCompletesTruthfully)
{
    using Sends = std::vector<std::pair<uint16_t, uint32_t>>;
    const Sends sent{{42, 1003}};
    const std::string notConnected = boost::system::error_code(boost::asio::error::not_connected).message();
    EXPECT_EQ(Send({}, true), (SendRun{{"notify", "after"}, sent})) << "the transport completes";
    EXPECT_EQ(Send({{0, false}, {0, false}}, true), (SendRun{{"notify", "filter 0", "filter 1", "after"}, sent}));
    EXPECT_EQ(Send({{0, false}, {0, true}}, true),
              (SendRun{{"notify", "filter 0", "filter 1", "first success", "second success"}, {}}));
    EXPECT_EQ(Send({{0, true}, {0, false}}, true),
              (SendRun{{"notify", "filter 0", "first success", "second success"}, {}}));
    EXPECT_EQ(Send({{1, true}, {0, false}}, true),
              (SendRun{{"notify", "filter 1", "filter 0", "first success", "second success"}, {}}))
        << "lower groups first";
    EXPECT_EQ(Send({}, false), (SendRun{{"notify", "first " + notConnected, "second " + notConnected}, {}}))
        << "without a transport session nothing went out";
}

TEST(CCommandSender, WithoutTransportOrCompletionsOnlyTheSignalsRun)
{
    RDSessionInformationManager registry;
    const auto session = registry.CreateSession(0);
    Events events;
    auto& sender = *session->CCommandSenderMember;
    sender.NotifySignal.connect([&](const rdhelper::CCommand&) { events.push_back("notify"); });
    sender.FilterSignal.connect([&](const rdhelper::CCommand&) {
        events.push_back("filter");
        return false;
    });
    sender.AfterSignal.connect([&](const rdhelper::CCommand&) { events.push_back("after"); });
    sender.Send(rdhelper::CCommand(42), {}, {}, rdnetwork::CCommandSender::kSelectorRouter);
    EXPECT_EQ(events, (Events{"notify", "filter"}));
}

} // namespace
