/*
 * Drives a CarrierContainer through real RemoteSession objects whose carriers are fakes, and
 * checks how the active carrier type changes, what goes over the wire and what is logged. The
 * fixture holds two ends, a and b; once linked, a switch message queued on one Router carrier is
 * processed by the other session, so a whole negotiation runs in process. Work runs on each
 * session's strand and time comes from a manual clock, so a test acts, calls Settle or Elapse, and
 * then reads the results. Holding a fake's capture stops a switch halfway, which makes the
 * transitioning state observable. Log lines are counted as well, since some outcomes, such as a
 * dropped message, show nowhere else.
 */
#include "transport/CarrierContainer.h"

#include "core/CCommand.h"
#include "core/LogRepeatLimiter.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/FakeRemoteSession.h"
#include "support/FakeSwitchCarrier.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/StrandWork.h"
#include "transport/AsioSettings.h"
#include "transport/CarrierDeactivationState.h"
#include "transport/RemoteSession.h"
#include "transport/TransportSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using rdasiolib::Carrier;
using rdasiolib::CarrierContainer;
using rdasiolib::RemoteSession;
using rdhelper::CarrierType;
using rdhelper::CCommand;
using rdtest::FakeSwitchCarrier;
using Switch = std::pair<uint32_t, uint32_t>;
using Switches = std::vector<Switch>;

constexpr int kTransitioning = CarrierContainer::kTransitioning;
// Each pair is {carrier type, state} as sent in a switch message. Type 2 is the slot of the
// UdpToPartner carrier, 1 that of the Router carrier and 3 that of UdpToRouter.
const Switch Request2{2, CarrierContainer::Request};
const Switch Finished2{2, CarrierContainer::Finished};
const Switch Refused2{2, CarrierContainer::Refused};

// The service is shared by the whole process, so work left on it by one test would run during the
// next one. That is why Drop drains it.
boost::asio::io_context& ContainerService() { return *rdhelper::CIOService::GetIOService(); }

// The codes each named handler was called with.
struct Calls {
    // Shared so that a handler, which keeps its own reference, can still record a call whenever
    // the session runs it. The vector per name shows repeated calls as well as missing ones.
    std::shared_ptr<std::map<std::string, std::vector<int>>> codes = std::make_shared<std::map<std::string, std::vector<int>>>();
    RemoteSession::Handler Make(const std::string& name) const
    {
        return [codes = codes, name](const boost::system::error_code& error) { (*codes)[name].push_back(error.value()); };
    }
};

// One end of a session: the session with its Router carrier and a UDP carrier (UdpToPartner).
struct End {
    std::shared_ptr<RemoteSession> session;
    std::shared_ptr<FakeSwitchCarrier> router;
    std::shared_ptr<FakeSwitchCarrier> udp;
    // Needs a session: a default-made End, as left by Drop, has none.
    CarrierContainer& Container() { return session->GetCarrierContainer(); }
};

// Fixture with two separate ends that start unlinked. Tests that need a partner call Link
// themselves, in one direction or both, and so decide which messages get lost.
class CarrierContainerTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Drop(); }

    // Gives fresh ends to tests that loop over rows. It clears the recorded completions but not
    // the log or the handler codes, so log counts after such a loop cover all its rows together.
    void Reset(bool withUdpAtB = true)
    {
        Drop();
        a = MakeEnd(true);
        b = MakeEnd(withUdpAtB);
        switched.clear();
    }
    // The order matters: timers are cancelled first so that none starts new work, then held
    // captures are let go so that stuck switches can finish, then the strands run empty while the
    // sessions still exist. Only after that are the ends released.
    void Drop()
    {
        for (End* end : {&a, &b}) {
            // The call from SetUp comes before any session was made, so both ends are skipped
            // then.
            if (!end->session)
                continue;
            end->Container().CancelTimers();
            for (const auto& carrier : {end->router, end->udp})
                if (carrier)
                    rdtest::RunOnStrand(end->session->GetStrand(), [&] {
                        // The link is cut before the capture is released, because the switch that
                        // then goes on may queue messages, and these must not reach the other end
                        // during teardown.
                        carrier->m_OnQueued = nullptr;
                        carrier->ReleaseCapture();
                    });
        }
        Settle();
        a = {};
        b = {};
        // Runs what the release of the sessions and carriers may have left on the shared service.
        rdtest::DrainService(ContainerService());
    }
    static End MakeEnd(bool withUdp)
    {
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [](RemoteSession& made) { return std::make_unique<rdtest::FakeCommandHandler>(made); };
        // Without a producer no carrier can be made on request. An attempt therefore ends in a
        // "request carrier ... failed!" line, which the tests count as proof that one was asked
        // for.
        factories.carrierProducerContainer = [](RemoteSession&) { return nullptr; };
        End end;
        end.session = std::make_shared<RemoteSession>(RemoteSession::Dir_Outgoing, factories);
        end.router = Add(end, CarrierType::Router);
        if (withUdp)
            end.udp = Add(end, CarrierType::UdpToPartner);
        return end;
    }
    static std::shared_ptr<FakeSwitchCarrier> Add(End& end, CarrierType kind)
    {
        // The carrier is both registered with the session and returned, so a test can steer and
        // inspect the same object that the container uses.
        auto carrier = std::make_shared<FakeSwitchCarrier>(end.session, kind);
        end.session->AddCarrier(carrier);
        return carrier;
    }
    // The Router carrier of `from` delivers its carrier-switch messages to `to`.
    static void Link(End& from, End& to)
    {
        // A weak pointer, because two ends linked both ways would otherwise keep each other's
        // session alive through their carriers. Messages for a session that is gone are dropped.
        from.router->m_OnQueued = [weak = std::weak_ptr<RemoteSession>(to.session)](const CCommand& command) {
            // Other commands stay on the sending fake, where the tests read them with Types.
            if (const auto peer = weak.lock(); peer && command.GetType() == rdhelper::CMD_CARRIER_SWITCH)
                peer->ProcessCarrierSwitch(command.GetData(), command.GetLength());
        };
    }
    // The work has run by the time this returns: callers capture locals by reference and some read
    // the results on the next line.
    void On(End& end, const std::function<void()>& work) { rdtest::RunOnStrand(end.session->GetStrand(), work); }
    // Lets the work of both ends run, also what one end queues for the other.
    void Settle()
    {
        // One pass is not enough, since settling b can queue work for a, which was settled before
        // it. A request and its answer already go from a to b and back, and completing the switch
        // may add further steps.
        for (int round = 0; round < 6; ++round)
            for (End* end : {&a, &b})
                if (end->session)
                    rdtest::SettleStrand(end->session->GetStrand());
    }
    // Moves the clock before running the timers, so a timer due exactly at the new time fires.
    // Splitting a period, such as 29999 and then 1, pins down the millisecond at which something
    // happens.
    void Elapse(uint64_t milliseconds)
    {
        clock.Advance(milliseconds);
        rdtest::RunDueTimers(ContainerService());
        Settle();
    }
    CarrierContainer::SwitchCompletion Record()
    {
        // Appends instead of setting a flag, so that a completion called twice fails a comparison
        // with a one-element vector.
        return [this](bool ok) { switched.push_back(ok); };
    }
    int LogCount(const std::string& text) const { return rdtest::CountContaining(log.Lines(), text); }

    // Declared before the ends because members are destroyed in reverse order: the manual clock
    // and the log capture outlive both sessions.
    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log;
    End a, b;
    std::vector<bool> switched;
    Calls handlers;
};

TEST_F(CarrierContainerTest, SelectorsFollowTheActiveTypeAndThrowWhileItSwitches)
{
    CarrierContainer& container = a.Container();
    // The Router slot is already taken and the second carrier does not replace the first: selector
    // 1 below must still return a.router.
    a.session->AddCarrier(std::make_shared<FakeSwitchCarrier>(a.session, CarrierType::Router));
    const std::shared_ptr<Carrier> router = a.router, udp = a.udp, none;
    struct Row {
        uint32_t selector;
        std::shared_ptr<Carrier> steady, afterSwitch;
    };
    // Selectors 0 to 4 name fixed slots and give the same result before and after the switch. From
    // 1000 on they depend on the active type: 1000 is the active carrier, so router and then udp,
    // and 1001 is the other one of the two.
    const std::vector<Row> rows = {
        {0, none, none},       {1, router, router},   {2, udp, udp},     {3, none, none},      {4, none, none},
        {1000, router, udp},   {1001, udp, router},   {1002, none, none}, {1003, router, udp}, {1004, router, udp},
        {1005, none, none},
    };
    for (const Row& row : rows)
        EXPECT_EQ(container.GetCarrier(row.selector), row.steady) << row.selector;
    // The loop above already used 1004 once, so this second use shows that the request is not
    // repeated.
    container.GetCarrier(1004);
    Settle();
    // 1004 without a UdpToRouter carrier asks for one once; nothing can make it yet.
    EXPECT_EQ(LogCount("CarrierContainer[" + std::to_string(a.session->GetInstanceID()) + "]: trigger UdpToRouter carrier"), 1);
    EXPECT_EQ(LogCount("]::AddRequestedCarrier(): request carrier UdpToRouter failed!"), 1);

    // The switch needs the Router carrier's state before it can go on. Holding the capture keeps
    // the container between the two types for the checks that follow.
    a.router->m_HoldCapture = true;
    On(a, [&] { container.SwitchToCarrier(2, Record()); });
    EXPECT_EQ(container.GetActiveCarrierType(), kTransitioning);
    for (uint32_t selector = 1000; selector <= 1005; ++selector)
        EXPECT_THROW(container.GetCarrier(selector), rdasiolib::CarrierTransistioningException) << selector;
    // FindCarrier answers null where GetCarrier throws. The fixed selectors 1 and 2 still work, as
    // they do not depend on which type is active.
    EXPECT_EQ(container.FindCarrier(1000), nullptr);
    EXPECT_EQ(container.GetCarrier(1), router);
    EXPECT_EQ(container.GetCarrier(2), udp);

    On(a, [&] { a.router->ReleaseCapture(); });
    Settle();
    EXPECT_EQ(switched, std::vector<bool>{true});
    for (const Row& row : rows)
        EXPECT_EQ(container.GetCarrier(row.selector), row.afterSwitch) << row.selector;
}

TEST_F(CarrierContainerTest, NegotiatedSwitchMovesBothEndsAndSendsWhatWaitedOnTheNewCarrier)
{
    Link(a, b);
    Link(b, a);
    // Queued on the Router carrier before the switch and not yet answered, so it has to move to
    // the UDP carrier.
    a.session->SendCmd(CCommand(91), handlers.Make("queued"), handlers.Make("queued ack"), 1000);
    a.router->m_HoldCapture = true;
    a.Container().RequestCarrierSwitch(2, Record());
    Settle();
    // The partner switched and answered; this end waits for its Router carrier's state.
    EXPECT_EQ(b.session->GetActiveCarrierType(), 2);
    EXPECT_EQ(b.router->Switches(), Switches{Finished2});
    EXPECT_EQ(b.udp->m_Activations, 1);
    EXPECT_EQ(a.router->Switches(), Switches{Request2});
    EXPECT_EQ(a.session->GetActiveCarrierType(), kTransitioning);
    // Sent while no carrier is active: the session keeps it, which the pending count of 1 shows.
    a.session->SendCmd(CCommand(92), handlers.Make("held"), handlers.Make("held ack"), 1000);
    Settle();
    EXPECT_EQ(a.session->GetPendingSendCount(), 1u);

    On(a, [&] { a.router->ReleaseCapture(); });
    Settle();
    EXPECT_EQ(a.session->GetActiveCarrierType(), 2);
    EXPECT_EQ(switched, std::vector<bool>{true});
    EXPECT_EQ(a.udp->m_Activations, 1);
    EXPECT_EQ(a.session->GetPendingSendCount(), 0u);
    // What the Router carrier still held goes first, then what waited during the switch.
    EXPECT_EQ(a.udp->Types(), (std::vector<uint16_t>{91, 92}));
    // Command 91 was moved, not copied. If it also stayed here, the partner could get it twice.
    EXPECT_EQ(a.router->Types(), std::vector<uint16_t>{});
    EXPECT_EQ(a.router->Switches(), Switches{Request2});
    // Answers both commands on the new carrier. Each handler must have run exactly once with code
    // 0, also those of command 91, which changed carriers on its way.
    On(a, [&] { a.udp->Answer({}); });
    Settle();
    const std::map<std::string, std::vector<int>> once = {
        {"queued", {0}}, {"queued ack", {0}}, {"held", {0}}, {"held ack", {0}}};
    EXPECT_EQ(*handlers.codes, once);
    // Both ends write to the same log, but their lines differ in the state: this end sends state
    // 1, the request, and receives state 2, the finish. The partner's lines have these the other
    // way round.
    EXPECT_EQ(LogCount("CarrierContainer.SendCarrierSwitch: state=1, carrier=2"), 1);
    EXPECT_EQ(LogCount("CarrierContainer.ProcessCarrierSwitch: state=2, carrier=2"), 1);

    // The target was cleared: a new request goes out.
    a.Container().RequestCarrierSwitch(1, {});
    Settle();
    EXPECT_EQ(a.router->Switches(), (Switches{Request2, {1, CarrierContainer::Request}}));
}

TEST_F(CarrierContainerTest, RefusedSwitchCompletesFalseOnceAndStaysOnTheRouter)
{
    struct Row {
        const char* name;
        bool partnerHasUdp;
        bool partnerActivates;
    };
    // The partner can refuse for two reasons, a missing carrier or one that fails to activate, and
    // this end sees the same Refused message for both.
    for (const Row& row : {Row{"no UDP carrier", false, true}, Row{"activation fails", true, false}}) {
        Reset(row.partnerHasUdp);
        if (b.udp)
            b.udp->m_ActivateResult = row.partnerActivates;
        Link(a, b);
        Link(b, a);
        a.Container().RequestCarrierSwitch(2, Record());
        Settle();
        EXPECT_EQ(switched, std::vector<bool>{false}) << row.name;
        EXPECT_EQ(b.router->Switches(), Switches{Refused2}) << row.name;
        // The time-out was cancelled with the answer.
        Elapse(10000);
        EXPECT_EQ(switched, std::vector<bool>{false}) << row.name;
        EXPECT_EQ(a.router->Switches(), Switches{Request2}) << row.name;
        EXPECT_EQ(a.session->GetActiveCarrierType(), 1) << row.name;
        EXPECT_EQ(b.session->GetActiveCarrierType(), 1) << row.name;
        EXPECT_EQ(a.udp->m_Activations, 0) << row.name;
    }
    // One line for both rows: in the second row the carrier exists and only its activation fails.
    EXPECT_EQ(LogCount("CarrierContainer.ProcessCarrierSwitchRequest: carrier is NULL!"), 1);
}

TEST_F(CarrierContainerTest, UnansweredRequestIsMadeAfterTenSecondsAndOtherRequestsMeanwhileAreRefused)
{
    Link(b, a);  // what this end sends never arrives
    a.Container().RequestCarrierSwitch(2, Record());
    Settle();
    std::vector<bool> second;
    a.Container().RequestCarrierSwitch(2, [&](bool ok) { second.push_back(ok); });
    Settle();
    // The second request fails at once and leaves the first one and its timer alone. No further
    // message goes to the partner for it.
    EXPECT_EQ(second, std::vector<bool>{false});
    Elapse(5000);
    std::vector<bool> partner;
    b.Container().RequestCarrierSwitch(2, [&](bool ok) { partner.push_back(ok); });
    Settle();
    // The partner's request did arrive, as that direction is linked, but while this end's own
    // request is open it sends nothing back.
    EXPECT_EQ(a.router->Switches(), Switches{Request2});

    // 5000 + 4999 = 9999 ms since the first request, so nothing may happen yet; the next
    // millisecond makes it 10000. The requests made in between did not restart the period.
    Elapse(4999);
    EXPECT_EQ(a.session->GetActiveCarrierType(), 1);
    EXPECT_TRUE(switched.empty());
    Elapse(1);
    EXPECT_EQ(a.session->GetActiveCarrierType(), 2);
    EXPECT_EQ(switched, std::vector<bool>{true});
    EXPECT_EQ(second, std::vector<bool>{false});
    // This end switches on its own after the time-out and announces it with Finished, so that the
    // partner can follow.
    EXPECT_EQ(a.router->Switches(), (Switches{Request2, Finished2}));
    EXPECT_EQ(a.udp->m_Activations, 1);
    EXPECT_EQ(LogCount("CarrierContainer.CarrierSwitchTimeout"), 1);

    // The partner, its own request still waiting, follows the Finished.
    const auto finished = rdasiolib::tCarrierSwitch{2, CarrierContainer::Finished}.Encode();
    // Passed in by hand because a is not linked to b. The partner asked only 5000 ms ago, so its
    // completion comes from this message and not from its own time-out.
    b.session->ProcessCarrierSwitch(finished.data(), uint32_t(finished.size()));
    Settle();
    EXPECT_EQ(b.session->GetActiveCarrierType(), 2);
    EXPECT_EQ(partner, std::vector<bool>{true});
}

TEST_F(CarrierContainerTest, RequestForATypeOtherThanThePinnedOneCompletesFalseWithoutAskingThePartner)
{
    Link(a, b);
    Link(b, a);
    a.Container().SetFixedCarrierType(1);
    // Completed later, never inside the request: not on the requesting thread before it returned
    // (the I/O thread may well have completed it by the time the request returns).
    const std::thread::id requester = std::this_thread::get_id();
    // Atomic because the completion may run on the I/O thread while the test thread is still
    // returning from the request.
    std::atomic<bool> requesting{true};
    std::atomic<bool> completedInside{false};
    a.Container().RequestCarrierSwitch(2, [this, requester, &requesting, &completedInside](bool ok) {
        // Both conditions are needed: a completion on another thread during the request is
        // allowed, and so is one on this thread after the request has returned.
        if (requesting.load() && std::this_thread::get_id() == requester)
            completedInside = true;
        switched.push_back(ok);
    });
    requesting = false;
    Settle();
    EXPECT_FALSE(completedInside.load());
    EXPECT_EQ(switched, std::vector<bool>{false});
    EXPECT_TRUE(a.router->Switches().empty());
    // No time-out may have been left running, as it would complete the request a second time.
    Elapse(10000);
    EXPECT_EQ(switched, std::vector<bool>{false});
    EXPECT_EQ(a.session->GetActiveCarrierType(), 1);

    // The pinned type itself is still negotiated as before.
    a.Container().SetFixedCarrierType(2);
    a.Container().RequestCarrierSwitch(2, Record());
    Settle();
    EXPECT_EQ(switched, (std::vector<bool>{false, true}));
    EXPECT_EQ(a.session->GetActiveCarrierType(), 2);
}

TEST_F(CarrierContainerTest, RemovingTheActiveRouterHandsItsStateToTheUdpCarrierBeforeTheSlotEmpties)
{
    a.session->SendCmd(CCommand(91), handlers.Make("queued"), {}, 1000);
    // Taken while command 91 is still queued, so the state carries it to the UDP carrier.
    const std::shared_ptr<rdtest::HandOverState> state = a.router->MakeState();
    std::vector<std::string> events;
    On(a, [&] {
        a.Container().RemoveCarrier(CarrierType::Router, state, [&](const std::shared_ptr<Carrier>& removed) {
            events.push_back(removed == a.router ? "router removed" : "other removed");
            events.push_back(std::to_string(a.router->Switches().size()) + " switch message(s) sent before");
        });
        // Sent in the same piece of strand work, right behind the removal. It must still come out
        // after 91, which travels with the state.
        a.session->SendCmd(CCommand(92), handlers.Make("held"), {}, 1000);
    });
    Settle();
    // Finished has to go out before the slot empties, since the Router carrier is the one that
    // sends it. The callback counts the messages at the moment of removal to prove that order.
    EXPECT_EQ(events, (std::vector<std::string>{"router removed", "1 switch message(s) sent before"}));
    EXPECT_EQ(a.router->Switches(), Switches{Finished2});
    EXPECT_EQ(a.session->GetActiveCarrierType(), 2);
    EXPECT_EQ(state->m_DisclosedTo, std::vector<const Carrier*>{a.udp.get()});
    EXPECT_EQ(a.udp->Types(), (std::vector<uint16_t>{91, 92}));
    EXPECT_EQ(a.udp->m_Activations, 1);
    EXPECT_EQ(a.Container().GetCarrierByIndex(1), nullptr);
    // The slot is empty but its state stays available to later queries.
    EXPECT_EQ(a.Container().GetDeactivationState(1), state);

    // A carrier that is not the active one just leaves, its state kept.
    const auto kept = std::make_shared<rdasiolib::CarrierDeactivationState>(CarrierType::UdpToRouter);
    Add(a, CarrierType::UdpToRouter);
    On(a, [&] { a.Container().RemoveCarrier(CarrierType::UdpToRouter, kept, [&](const auto&) { events.push_back("gone"); }); });
    EXPECT_EQ(events.back(), "gone");
    EXPECT_EQ(a.Container().GetDeactivationState(3), kept);
    EXPECT_EQ(a.session->GetActiveCarrierType(), 2);
}

TEST_F(CarrierContainerTest, SwitchWhoseTargetLeftMeanwhileFallsBackAndSendsWhatWaited)
{
    a.router->m_HoldCapture = true;
    On(a, [&] { a.Container().SwitchToCarrier(2, Record()); });
    // The target leaves while the switch is stopped at the held capture, so the container finds it
    // missing only when it goes on.
    On(a, [&] { a.Container().RemoveCarrier(CarrierType::UdpToPartner, nullptr, [](const auto&) {}); });
    a.session->SendCmd(CCommand(92), handlers.Make("held"), {}, 1000);
    Settle();
    EXPECT_EQ(a.session->GetPendingSendCount(), 1u);

    On(a, [&] { a.router->ReleaseCapture(); });
    Settle();
    // The old carrier becomes active again, the completion reports false, and command 92 goes out
    // over the Router carrier instead of being stuck.
    EXPECT_EQ(a.session->GetActiveCarrierType(), 1);
    EXPECT_EQ(switched, std::vector<bool>{false});
    EXPECT_EQ(a.session->GetPendingSendCount(), 0u);
    EXPECT_EQ(a.router->Types(), std::vector<uint16_t>{92});
}

TEST_F(CarrierContainerTest, LegacyPartnerSwitchMarksTheRouterCarrierOnlyWhenTheSwitchGoesAhead)
{
    struct Row {
        const char* name;
        bool hasUdp, activates, disconnect;
        int active;
        bool graceful, routerRemoved, orderlyEnd;
    };
    // A switch that goes ahead always removes the Router carrier here. The disconnect flag decides
    // how it ends: false marks it as shut down gracefully, true starts its orderly end. When the
    // switch fails, neither mark is set and the carrier stays.
    const std::vector<Row> rows = {
        {"switch, end at once", true, true, false, 2, true, true, false},
        // The stream carrier here has no connection to end over, so its orderly end ends it at once.
        {"switch, end in order", true, true, true, 2, false, true, true},
        {"no UDP carrier", false, true, false, 1, false, false, false},
        {"activation fails", true, false, false, 1, false, false, false},
    };
    for (const Row& row : rows) {
        Reset();
        // This empties the slot only; the fixture still holds the carrier, so a.udp can be used
        // below in this row too.
        if (!row.hasUdp)
            On(a, [&] { a.Container().RemoveCarrier(CarrierType::UdpToPartner, nullptr, [](const auto&) {}); });
        a.udp->m_ActivateResult = row.activates;
        On(a, [&] { a.Container().ProcessDisconnectSwitchToUDP(row.disconnect); });
        Settle();
        EXPECT_EQ(a.session->GetActiveCarrierType(), row.active) << row.name;
        EXPECT_EQ(a.router->IsShutdownGracefully(), row.graceful) << row.name;
        EXPECT_EQ(a.Container().GetCarrierByIndex(1) == nullptr, row.routerRemoved) << row.name;
        EXPECT_EQ(a.router->IsShutdownStarted(), row.orderlyEnd) << row.name;
        EXPECT_FALSE(a.session->IsEnded()) << row.name;
    }
    EXPECT_EQ(LogCount("CarrierContainer::ProcessDisconnectSwitchToUDP: UdpCarrier is NULL"), 1);
}

TEST_F(CarrierContainerTest, LostUdpCarrierIsAskedForAgainOnlyWithTheSetting)
{
    auto settings = std::make_shared<rdasiolib::AsioSettings>([] { return std::vector<std::wstring>{}; });
    // The settings are global, so the test takes them out again at its end to keep them from later
    // tests.
    rdasiolib::SetTransportSettings(settings);
    const std::string request = "]::AddRequestedCarrier(): request carrier UdpToPartner failed!";
    auto lost = std::make_shared<rdasiolib::CarrierDeactivationState>(CarrierType::UdpToPartner);
    // Marker 1 stands for a lost heartbeat, which is one condition for asking again; the setting
    // is the other. The same state object is used for each removal below, so changing the marker
    // later changes the case.
    lost->SetReestablishMarker(1);
    lost->SetDeactivationFlag(1);
    auto remove = [&] { On(a, [&] { a.Container().RemoveCarrier(CarrierType::UdpToPartner, lost, [](const auto&) {}); }); };

    // The setting has not been turned on yet: even 30 seconds later nothing is counted or asked
    // for.
    remove();
    Elapse(30000);
    EXPECT_EQ(a.session->GetReestablishCount(), 0u);
    EXPECT_EQ(LogCount(request), 0);

    settings->SetProperty(rdasiolib::AsioSettings::kReestablishCarrier, true, true, rdhelper::ChangedByUser);
    a.session->AddCarrier(a.udp);
    remove();
    // The count goes up at the removal itself, while the request follows only after 30000 ms.
    EXPECT_EQ(a.session->GetReestablishCount(), 1u);
    Elapse(29999);
    EXPECT_EQ(LogCount(request), 0);
    Elapse(1);
    EXPECT_EQ(LogCount(request), 1);
    // A carrier in the slot again ends the asking; the count stays.
    a.session->AddCarrier(a.udp);
    // Five more periods of 30 seconds pass without another request because the slot is filled.
    Elapse(150000);
    EXPECT_EQ(LogCount(request), 1);
    EXPECT_EQ(a.session->GetReestablishCount(), 1u);
    // A state without a lost heartbeat gets no timer.
    lost->SetReestablishMarker(0);
    remove();
    EXPECT_EQ(a.session->GetReestablishCount(), 1u);
    rdasiolib::SetTransportSettings(nullptr);
}

TEST_F(CarrierContainerTest, UsageFiguresCountCompletedActivePeriods)
{
    CarrierContainer& container = a.Container();
    // The Router carrier's period is started by hand at the current time, so the 5000 ms up to the
    // switch count as 5 seconds.
    a.router->StartActiveTime(clock.Now());
    clock.Advance(5000);
    On(a, [&] { container.SwitchToCarrier(2, Record()); });
    // 20500 ms of activity is reported as 20 below: whole seconds, rounded down.
    clock.Advance(20500);
    auto udpState = std::make_shared<rdasiolib::CarrierDeactivationState>(CarrierType::UdpToPartner);
    udpState->SetTransportKind(3);
    On(a, [&] { container.RemoveCarrier(CarrierType::UdpToPartner, udpState, [](const auto&) {}); });
    Settle();
    EXPECT_EQ(container.GetActiveSeconds(CarrierType::Router), 5u);
    EXPECT_EQ(container.GetActiveSeconds(CarrierType::UdpToPartner), 20u);
    // Selector 1000 means the type used longer, 1001 the other. UDP has 20 seconds against 5, so
    // 1000 gives its kind, 3, although the carrier has left.
    EXPECT_EQ(container.GetTransportKindByUsage(1000), std::optional<uint32_t>(3));  // from the kept state
    EXPECT_EQ(container.GetTransportKindByUsage(1001), std::optional<uint32_t>(0));  // the Router carrier's
    // A tie counts the Router carrier as the one used longer.
    EXPECT_EQ(b.Container().GetTransportKindByUsage(1000), std::optional<uint32_t>(0));
    EXPECT_EQ(b.Container().GetTransportKindByUsage(1001), std::optional<uint32_t>(3));

    // 0 means no carrier and no kept state, 2 a carrier in the slot. With an empty slot the kept
    // state decides: 1 if its marker says the heartbeat was lost, otherwise 2.
    EXPECT_EQ(container.GetUdpToRouterState(), 0);
    Add(a, CarrierType::UdpToRouter);
    EXPECT_EQ(container.GetUdpToRouterState(), 2);
    auto heartbeatLost = std::make_shared<rdasiolib::CarrierDeactivationState>(CarrierType::UdpToRouter);
    heartbeatLost->SetReestablishMarker(1);
    On(a, [&] { container.RemoveCarrier(CarrierType::UdpToRouter, heartbeatLost, [](const auto&) {}); });
    EXPECT_EQ(container.GetUdpToRouterState(), 1);
    // The container keeps this very object and reads it at each query, so the change shows without
    // another removal.
    heartbeatLost->SetReestablishMarker(0);
    EXPECT_EQ(container.GetUdpToRouterState(), 2);
}

TEST_F(CarrierContainerTest, PartnerStatesAndOddMessagesAreTakenOrDropped)
{
    CarrierContainer& container = a.Container();
    const CCommand flush(rdhelper::CMD_UDP_FLUSHSENDBUFFER);
    // The carrier in the slot makes a fresh state for the partner's and stays active.
    On(a, [&] { container.ProcessRemoteDeactivationState(flush, CarrierType::UdpToPartner); });
    // Without a carrier, the state its slot kept takes it.
    auto udpToRouter = Add(a, CarrierType::UdpToRouter);
    const auto stored = udpToRouter->MakeState();
    On(a, [&] { container.RemoveCarrier(CarrierType::UdpToRouter, stored, [](const auto&) {}); });
    On(a, [&] { container.ProcessRemoteDeactivationState(flush, CarrierType::UdpToRouter); });
    On(a, [&] { container.ProcessRemoteDeactivationState(flush, CarrierType::None); });
    // An empty slot has nothing to remove.
    bool completed = false;
    // The callback must never run: the carrier left this slot above, so there is nothing to report
    // as removed.
    On(a, [&] { container.RemoveCarrier(CarrierType::UdpToRouter, nullptr, [&](const auto&) { completed = true; }); });
    Settle();
    ASSERT_NE(a.udp->m_LastState, nullptr);
    EXPECT_EQ(a.udp->m_LastState->m_Remote, std::vector<uint16_t>{rdhelper::CMD_UDP_FLUSHSENDBUFFER});
    EXPECT_EQ(container.GetCarrierByIndex(2), a.udp);
    EXPECT_EQ(stored->m_Remote, std::vector<uint16_t>{rdhelper::CMD_UDP_FLUSHSENDBUFFER});
    EXPECT_EQ(LogCount("]::ProcessRemoteDeactivationState: no carrier deactivation state for carrier 'None'"), 1);
    EXPECT_FALSE(completed);
    EXPECT_EQ(a.session->GetActiveCarrierType(), 1);

    const auto badState = rdasiolib::tCarrierSwitch{2, 7}.Encode();
    const auto finishedForNone = rdasiolib::tCarrierSwitch{3, CarrierContainer::Finished}.Encode();
    a.session->ProcessCarrierSwitch(badState.data(), uint32_t(badState.size()));
    // One byte short, so it is dropped before its fields are logged. Of the three messages only
    // two leave a "state=" line.
    a.session->ProcessCarrierSwitch(badState.data(), uint32_t(badState.size() - 1));
    a.session->ProcessCarrierSwitch(finishedForNone.data(), uint32_t(finishedForNone.size()));
    Settle();
    EXPECT_EQ(LogCount("CarrierContainer.ProcessCarrierSwitch: invalid state 7"), 1);
    EXPECT_EQ(LogCount("CarrierContainer.ProcessCarrierSwitch: state="), 2);
    EXPECT_EQ(LogCount("CarrierContainer.ProcessCarrierSwitchFinished: carrier is NULL!"), 1);
    EXPECT_EQ(a.session->GetActiveCarrierType(), 1);
    EXPECT_TRUE(a.router->Switches().empty());
}

// A partner may repeat switch messages that lead nowhere, before the session is set up and after:
// each line they cause is logged a few times, not once per message, and each request is answered.
TEST_F(CarrierContainerTest, RepeatedSwitchMessagesOfThePartnerLogAFewLinesEach)
{
    // Type 3 has no carrier at this end, so both the request and the finish lead nowhere; the
    // third message has an invalid state. Together they cover the different lines a partner can
    // trigger.
    const auto request = rdasiolib::tCarrierSwitch{3, CarrierContainer::Request}.Encode();
    const auto finished = rdasiolib::tCarrierSwitch{3, CarrierContainer::Finished}.Encode();
    const auto badState = rdasiolib::tCarrierSwitch{2, 7}.Encode();
    constexpr std::size_t kRepeats = 50;
    for (std::size_t i = 0; i < kRepeats; ++i)
        for (const auto* message : {&request, &finished, &badState})
            a.session->ProcessCarrierSwitch(message->data(), uint32_t(message->size()));
    Settle();
    for (const char* line :
         {"CarrierContainer.ProcessCarrierSwitch: state=", "CarrierContainer.ProcessCarrierSwitch: invalid state 7",
          "CarrierContainer.ProcessCarrierSwitchRequest: carrier is NULL!",
          "CarrierContainer.ProcessCarrierSwitchFinished: carrier is NULL!", "CarrierContainer.SendCarrierSwitch: state="})
        EXPECT_LE(LogCount(line), int(rdhelper::LogRepeatLimiter::kLinesPerWindow)) << line;
    // Only the log is limited: the 50 requests among the 150 messages each got their answer, while
    // the finishes and the invalid messages got none.
    EXPECT_EQ(a.router->Switches().size(), kRepeats);
    EXPECT_EQ(a.session->GetActiveCarrierType(), 1);
}

} // namespace
