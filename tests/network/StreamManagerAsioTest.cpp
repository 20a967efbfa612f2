// The stream manager's send pump: a scripted manager answers the packet requests (a packet of so
// many bytes, a wait, acknowledgement tasks) while the session's transport double records what it
// is handed and completes it on the I/O worker, or holds the completion. The pacing timer runs on a
// manual clock.
#include "network/StreamManagerAsio.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "network/CCommandSender.h"
#include "network/CDataStreamOut.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/FakeRemoteSession.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingInterProcessNetwork.h"
#include "support/StrandWork.h"
#include "transport/Carrier.h"
#include "transport/CarrierContainer.h"
#include "transport/RemoteSession.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

namespace streammanagerasiotest {
namespace {

using rdhelper::BCommand;
using rdhelper::CCommand;
using rdnetwork::CStreamManager;
using rdnetwork::StreamManagerAsio;

constexpr uint32_t kBudgetAt2048 = 2048 - CStreamManager::kStreamHeaderSize;
const char* const kNoHeaderRoom = "CStreamManager::SendData(): maxPacketSize <= sizeof(tDataStream)";
const char* const kNoPayloadRoom = "leaves no room for a payload";
const char* const kAckError = "CStreamManager::HandleSendAcknowledges: error ";

struct Handed {
    uint16_t type;
    uint32_t length;
    uint32_t selector;
};

// The session's transport: every command is recorded; its completion runs on the I/O worker, or
// waits while `hold` is set.
class PumpTransport : public rdasiolib::RemoteSession {
public:
    explicit PumpTransport(const rdasiolib::RemoteSessionHandlerFactories& factories)
        : RemoteSession(Dir_Outgoing, factories)
    {
    }

    void SendCmd(const CCommand& command, Handler completion, Handler, uint32_t selector) override
    {
        std::lock_guard held(m_Lock);
        m_Handed.push_back({command.GetType(), command.GetLength(), selector});
        if (hold) {
            m_Held.push_back(std::move(completion));
            return;
        }
        boost::asio::post(*rdhelper::CIOService::GetIOService(), [completion = std::move(completion)] {
            if (completion)
                completion({});
        });
    }
    uint32_t GetRouterCarrierType() const override { return rdasiolib::Carrier::Type_Tcp; }

    std::vector<Handed> HandedCommands() const
    {
        std::lock_guard held(m_Lock);
        return m_Handed;
    }
    std::size_t HeldCount() const
    {
        std::lock_guard held(m_Lock);
        return m_Held.size();
    }
    void CompleteOldest(const boost::system::error_code& error)
    {
        Handler completion;
        {
            std::lock_guard held(m_Lock);
            ASSERT_FALSE(m_Held.empty());
            completion = std::move(m_Held.front());
            m_Held.pop_front();
        }
        completion(error);
    }

    std::atomic<bool> hold{false};

private:
    mutable std::mutex m_Lock;
    std::vector<Handed> m_Handed;
    std::deque<Handler> m_Held;
};

// One answer to a packet request: a packet of that many bytes (none for 0, cut to the budget), the
// wait reported and the packet's acknowledgement tasks.
struct Step {
    Step(uint32_t bytes_ = 0, uint32_t wait_ = 0, std::vector<CStreamManager::SendAcknowledgeTask> tasks_ = {})
        : bytes(bytes_), wait(wait_), tasks(std::move(tasks_))
    {
    }
    uint32_t bytes;
    uint32_t wait;
    std::vector<CStreamManager::SendAcknowledgeTask> tasks;
};

CStreamManager::SendAcknowledgeTask Ack(uint8_t type, uint32_t mask, int32_t osSession)
{
    return {std::make_shared<BCommand>(type, BCommand::ClassSession), mask, osSession};
}

// Answers from its script; with the script used up its stream counts as drained and leaves the send
// set. While the router signals congestion it answers nothing, as the stream choice does for
// congestion-controlled streams.
class ScriptedManager : public StreamManagerAsio {
public:
    using StreamManagerAsio::StartSendTimer;
    using StreamManagerAsio::StreamManagerAsio;

    uint32_t GetOutgoingPacket(uint32_t sizeBudget, uint32_t, GetOutgoingPacketResult& base) override
    {
        auto& result = dynamic_cast<GetOutgoingPacketResultAsio&>(base);
        std::lock_guard held(m_Lock);
        m_Budgets.push_back(sizeBudget);
        if (IsCongested())
            return 0;
        if (m_Steps.empty()) {
            RemoveFromSendSet(m_Stream);
            return 0;
        }
        const Step step = std::move(m_Steps.front());
        m_Steps.pop_front();
        if (step.bytes) {
            const std::vector<uint8_t> data(std::min(step.bytes, sizeBudget), uint8_t(m_Budgets.size()));
            result.Command.Assign(rdhelper::CMD_DATA_STREAM, data.data(), uint32_t(data.size()));
            result.Produced = true;
        }
        if (!step.tasks.empty())
            result.Sent = [tasks = step.tasks](const boost::system::error_code& error) {
                HandleSendAcknowledges(tasks, error);
            };
        result.Wait = step.wait;
        return step.wait;
    }

    void Script(std::vector<Step> steps)
    {
        std::lock_guard held(m_Lock);
        m_Steps.insert(m_Steps.end(), steps.begin(), steps.end());
    }
    // A command onto the stream: the stream enters the send set and the pump is started.
    void Fill()
    {
        BCommand command(1, BCommand::ClassSession);
        QueueCommandOnStream(m_Stream, command);
    }
    std::vector<uint32_t> Budgets() const
    {
        std::lock_guard held(m_Lock);
        return m_Budgets;
    }
    std::size_t Requests() const { return Budgets().size(); }

    const std::shared_ptr<rdnetwork::CDataStreamOut> m_Stream = std::make_shared<rdnetwork::CDataStreamOut>(1);

private:
    mutable std::mutex m_Lock;
    std::deque<Step> m_Steps;
    std::vector<uint32_t> m_Budgets;
};

CCommand CongestionSignal(bool congested)
{
    BCommand command(1);
    command.SetParamU32(100, congested ? 1 : 0);
    const auto bytes = command.Serialize();
    const std::vector<uint8_t> data(bytes.begin(), bytes.end());
    return CCommand(rdhelper::CMD_CONGESTION_CONTROL, data.data(), uint32_t(data.size()));
}

class StreamManagerAsioTest : public ::testing::Test {
protected:
    StreamManagerAsioTest()
    {
        rdnetwork::InterProcessNetworkInstance.Set(processes);
        rdnetwork::MachineSettingsInstance.Set(settings);
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [](rdasiolib::RemoteSession& made) {
            return std::make_unique<rdtest::FakeCommandHandler>(made);
        };
        factories.carrierProducerContainer = [](rdasiolib::RemoteSession&) { return nullptr; };
        transport = std::make_shared<PumpTransport>(factories);
        session->RemoteSession = transport;
        // On the Router carrier over TCP, once streams run: 2048 bytes.
        session->StreamsStarted = true;
        manager = new ScriptedManager(*session);
        session->StreamManagerMember.reset(manager);
    }
    ~StreamManagerAsioTest() override
    {
        // Whatever still holds the record (an armed timer, a packet in flight) lets go of it.
        transport->hold = false;
        while (transport->HeldCount())
            transport->CompleteOldest({});
        if (session) {
            manager->ReceivedCmdCongestionControl(CongestionSignal(false));
            manager->RemoveFromSendSet(manager->m_Stream);
        }
        clock.Advance(60000);
        rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        if (session)
            session->RemoteSession.reset();
        transport->GetCarrierContainer().CancelTimers();
        rdnetwork::MachineSettingsInstance.Reset();
        rdnetwork::InterProcessNetworkInstance.Reset();
    }

    void Settle() { rdtest::SettleStrand(manager->GetStrand()); }
    void Elapse(uint64_t milliseconds)
    {
        clock.Advance(milliseconds);
        rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
        Settle();
    }
    std::size_t Handed() const { return transport->HandedCommands().size(); }
    int Logged(const std::string& text) const { return rdtest::CountContaining(log.Lines(), text); }

    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log;
    std::shared_ptr<rdtest::RecordingInterProcessNetwork> processes =
        std::make_shared<rdtest::RecordingInterProcessNetwork>();
    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> session = registry.CreateSession(0);
    std::shared_ptr<PumpTransport> transport;
    ScriptedManager* manager = nullptr;
};

TEST_F(StreamManagerAsioTest, TheMaximumPacketSizeBoundsEveryPacketsData)
{
    const struct {
        int32_t setting;
        std::vector<uint32_t> budgets;
        const char* logged;
    } cases[] = {
        // One packet, then the request that finds the stream drained.
        {12, {}, kNoHeaderRoom},
        // Past the header check, but the packet's own header would take all that is left.
        {24, {}, kNoPayloadRoom},
        {25, {13, 13}, nullptr},
        {2048, {kBudgetAt2048, kBudgetAt2048}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        settings->SetProperty(rdnetwork::MachineSettings::kMaxPacketSizeWithPriorization, c.setting, false,
                              rdhelper::ChangedByLogic);
        const std::size_t handedBefore = Handed();
        const std::size_t requestsBefore = manager->Requests();
        const int loggedBefore = c.logged ? Logged(c.logged) : 0;
        if (!c.budgets.empty())
            manager->Script({{5000}});
        manager->Fill();
        Settle();
        const auto budgets = manager->Budgets();
        EXPECT_EQ(std::vector<uint32_t>(budgets.begin() + long(requestsBefore), budgets.end()), c.budgets);
        const auto handed = transport->HandedCommands();
        EXPECT_EQ(handed.size() - handedBefore, c.budgets.empty() ? 0u : 1u);
        for (std::size_t i = handedBefore; i < handed.size(); ++i) {
            EXPECT_EQ(handed[i].type, rdhelper::CMD_DATA_STREAM);
            EXPECT_LE(handed[i].length, uint32_t(c.setting) - CStreamManager::kStreamHeaderSize);
            EXPECT_EQ(handed[i].selector, uint32_t(rdnetwork::CCommandSender::kSelectorActive));
        }
        if (c.logged) {
            EXPECT_EQ(Logged(c.logged), loggedBefore + 1);
        }
    }
}

TEST_F(StreamManagerAsioTest, WithNothingToSendThePumpChangesNothing)
{
    manager->Script({{100}});
    manager->SendData();
    manager->TriggerSendData();
    Settle();
    EXPECT_EQ(manager->Requests(), 0u);
    EXPECT_EQ(Handed(), 0u);
    EXPECT_FALSE(manager->IsTimerPending());
    EXPECT_FALSE(manager->IsSendInProgress());
}

TEST_F(StreamManagerAsioTest, OnlyARealWaitArmsTheTimer)
{
    // The choice of the stream reports "none blocked" as 0xFFFFFFFF: no wait for the pump.
    CCommand packet;
    StreamManagerAsio::GetOutgoingPacketResultAsio result(packet);
    result.Wait = 77;
    EXPECT_EQ(manager->StreamManagerAsio::GetOutgoingPacket(kBudgetAt2048, 0, result), 0u);
    EXPECT_EQ(result.Wait, 0u);
    EXPECT_FALSE(result.Produced);

    manager->Script({{100, 0}});
    manager->Fill();
    Settle();
    EXPECT_EQ(Handed(), 1u);
    EXPECT_FALSE(manager->IsTimerPending());
    EXPECT_EQ(manager->GetLimiterStatistics().Waits, 0u);

    manager->Script({{100, 300}});
    manager->Fill();
    Settle();
    EXPECT_EQ(Handed(), 2u);
    EXPECT_TRUE(manager->IsTimerPending());
    EXPECT_EQ(manager->GetPendingWaitMs(), 300u);
    EXPECT_EQ(manager->GetLimiterStatistics().Waits, 1u);
    EXPECT_EQ(manager->GetLimiterStatistics().AccumulatedWaitMs, 300u);
}

TEST_F(StreamManagerAsioTest, APacketWithAWaitGoesOutAndThePumpWaitsForTheTimer)
{
    transport->hold = true;
    manager->Script({{100, 300}, {200}, {300}});
    manager->Fill();
    Settle();
    EXPECT_EQ(Handed(), 1u);
    EXPECT_EQ(manager->Requests(), 1u);
    EXPECT_TRUE(manager->IsTimerPending());
    EXPECT_TRUE(manager->IsSendInProgress());

    // The completion finds the timer armed and leaves the next run to it.
    transport->CompleteOldest({});
    Settle();
    EXPECT_FALSE(manager->IsSendInProgress());
    EXPECT_EQ(manager->Requests(), 1u);
    Elapse(299);
    EXPECT_EQ(manager->Requests(), 1u);

    // Without a wait one run produces packet after packet, without waiting for their completions.
    Elapse(1);
    EXPECT_FALSE(manager->IsTimerPending());
    EXPECT_EQ(Handed(), 3u);
    EXPECT_EQ(transport->HeldCount(), 2u);
    EXPECT_EQ(manager->Requests(), 4u) << "the last request found the stream drained";
}

TEST_F(StreamManagerAsioTest, ATimerFiringWhileAPacketIsInFlightLeavesTheRunToItsCompletion)
{
    transport->hold = true;
    manager->Script({{100, 300}, {200}});
    manager->Fill();
    Settle();
    Elapse(300);
    EXPECT_FALSE(manager->IsTimerPending());
    EXPECT_EQ(manager->Requests(), 1u) << "the packet is still in flight";

    transport->CompleteOldest({});
    Settle();
    EXPECT_EQ(Handed(), 2u);
    EXPECT_EQ(transport->HandedCommands()[1].length, 200u);
}

TEST_F(StreamManagerAsioTest, ReArmingKeepsTheShorterWaitAndTheCancelledHandlerDoesNothing)
{
    rdtest::RunOnStrand(manager->GetStrand(), [&] {
        manager->StartSendTimer(300, session);
        manager->StartSendTimer(500, session);
    });
    EXPECT_EQ(manager->GetPendingWaitMs(), 300u);
    rdtest::RunOnStrand(manager->GetStrand(), [&] { manager->StartSendTimer(200, session); });
    Settle();
    EXPECT_TRUE(manager->IsTimerPending()) << "the handler of the 300 ms wait ran cancelled";
    EXPECT_EQ(manager->GetPendingWaitMs(), 200u);

    // Data now: the armed timer holds the pump back until it fires.
    manager->Script({{100}});
    manager->Fill();
    Settle();
    EXPECT_EQ(manager->Requests(), 0u);
    Elapse(199);
    EXPECT_EQ(manager->Requests(), 0u);
    Elapse(1);
    EXPECT_FALSE(manager->IsTimerPending());
    EXPECT_EQ(Handed(), 1u);
    const std::size_t requests = manager->Requests();
    Elapse(500);
    EXPECT_EQ(manager->Requests(), requests) << "no other wait is left armed";
}

TEST_F(StreamManagerAsioTest, AcknowledgementsGoToTheLocalProcessesOnlyOnceThePacketWentOut)
{
    transport->hold = true;
    manager->Script({
        {100, 0, {Ack(10, 2, 5), Ack(11, 2, 5), Ack(12, 4, 5)}},
        {100, 0, {Ack(20, 2, 7), Ack(21, 4, -1)}},
    });
    manager->Fill();
    Settle();
    ASSERT_EQ(transport->HeldCount(), 2u);

    transport->CompleteOldest(boost::asio::error::connection_reset);
    Settle();
    EXPECT_EQ(Logged(kAckError), 1);
    EXPECT_EQ(Logged(" for 3 ackTasks"), 1);
    EXPECT_TRUE(processes->SentCommands().empty());
    EXPECT_FALSE(manager->IsSendInProgress());

    transport->CompleteOldest({});
    Settle();
    const auto sent = processes->SentCommands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].command.GetType(), 20);
    EXPECT_EQ(sent[0].processTypeMask, 2u);
    EXPECT_EQ(sent[0].session, 7);
    EXPECT_EQ(sent[1].command.GetType(), 21);
    EXPECT_EQ(sent[1].processTypeMask, 4u);
    EXPECT_EQ(sent[1].session, -1);
    EXPECT_FALSE(sent[0].noQueue);

    // The failure stopped nothing: the next data goes out.
    manager->Script({{100}});
    manager->Fill();
    Settle();
    EXPECT_EQ(Handed(), 3u);
}

TEST_F(StreamManagerAsioTest, StreamsHeldByCongestionAreAskedAgainAndGoOnAsSoonAsItClears)
{
    manager->ReceivedCmdCongestionControl(CongestionSignal(true));
    ASSERT_TRUE(manager->IsCongested());
    manager->Script({{100}});
    manager->Fill();
    Settle();
    EXPECT_EQ(manager->Requests(), 1u) << "no spinning on the strand";
    EXPECT_TRUE(manager->IsTimerPending());
    EXPECT_EQ(manager->GetPendingWaitMs(), StreamManagerAsio::kCongestionRetryMs);
    EXPECT_EQ(manager->GetLimiterStatistics().Waits, 0u) << "not a rate limit";

    Elapse(StreamManagerAsio::kCongestionRetryMs);
    EXPECT_EQ(manager->Requests(), 2u);
    EXPECT_TRUE(manager->IsTimerPending());

    // The lifting signal starts the pump: the retry still armed does not hold it.
    manager->ReceivedCmdCongestionControl(CongestionSignal(false));
    Settle();
    EXPECT_EQ(Handed(), 1u);
    Elapse(StreamManagerAsio::kCongestionRetryMs);
    EXPECT_EQ(Handed(), 1u);
    EXPECT_FALSE(manager->IsTimerPending());
}

TEST_F(StreamManagerAsioTest, ARateLimitsWaitStillHoldsThePumpWhenCongestionClears)
{
    manager->Script({{100, 40}});
    manager->Fill();
    Settle();
    ASSERT_EQ(Handed(), 1u);
    ASSERT_TRUE(manager->IsTimerPending());
    ASSERT_EQ(manager->GetPendingWaitMs(), 40u);

    manager->Script({{100}});
    manager->Fill();
    manager->ReceivedCmdCongestionControl(CongestionSignal(true));
    manager->ReceivedCmdCongestionControl(CongestionSignal(false));
    Settle();
    EXPECT_EQ(Handed(), 1u) << "the limit's wait is not cut short";
    Elapse(40);
    EXPECT_EQ(Handed(), 2u);
}

TEST_F(StreamManagerAsioTest, AReceivedPacketWaitsItsTurnOnTheStrandHoldingTheRecord)
{
    const CCommand packet(rdhelper::CMD_DATA_STREAM);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    manager->GetStrand().Post([released] { released.wait(); });
    const long before = session.use_count();
    manager->PostIncomingStreamCommand(packet, false);
    EXPECT_EQ(session.use_count(), before + 1) << "queued behind the busy strand";
    release.set_value();
    Settle();
    EXPECT_EQ(session.use_count(), before);

    // Also from the strand itself it is queued, not run at once.
    long during = 0;
    rdtest::RunOnStrand(manager->GetStrand(), [&] {
        manager->PostIncomingStreamCommand(packet, true);
        during = session.use_count();
    });
    EXPECT_EQ(during, before + 1);
    Settle();
    EXPECT_EQ(session.use_count(), before);
}

TEST_F(StreamManagerAsioTest, ARecordGoingAwayTakesNoWorkAndQueuedWorkKeepsItUntilDone)
{
    // While the record is destroyed its weak self reference has expired.
    session->WeakThis.reset();
    EXPECT_NO_THROW(manager->Fill());
    EXPECT_NO_THROW(manager->TriggerSendData());
    EXPECT_NO_THROW(manager->PostIncomingStreamCommand(CCommand(rdhelper::CMD_DATA_STREAM), false));
    Settle();
    EXPECT_EQ(manager->Requests(), 0u);
    session->WeakThis = session;

    // Work queued behind a busy strand, a packet in flight and an armed timer: the record goes
    // when the last of them is done.
    transport->hold = true;
    manager->Script({{100, 300}});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    manager->GetStrand().Post([released] { released.wait(); });
    manager->Fill();
    manager->PostIncomingStreamCommand(CCommand(rdhelper::CMD_DATA_STREAM), false);
    const std::weak_ptr<rdnetwork::RDSessionInformation> gone = session;
    session.reset();
    release.set_value();
    ASSERT_TRUE(rdtest::Eventually([&] { return transport->HeldCount() == 1; }));
    EXPECT_FALSE(gone.expired());
    transport->CompleteOldest(boost::asio::error::operation_aborted);
    rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    EXPECT_FALSE(gone.expired()) << "the timer still holds it";
    clock.Advance(300);
    EXPECT_TRUE(rdtest::Eventually([&] {
        rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
        return gone.expired();
    }));
}

TEST_F(StreamManagerAsioTest, TheDeliveryClassLeavesAPacketWholeOnTheActiveCarrier)
{
    for (uint8_t value = 0; value < 8; ++value) {
        SCOPED_TRACE(int(value));
        CCommand packet(rdhelper::CMD_DATA_STREAM);
        EXPECT_EQ(manager->SetCommandFlags(packet, value), value);
        EXPECT_EQ(StreamManagerAsio::GetDeliveryClass(packet), value);
        EXPECT_EQ(packet.MarksToHeaderFlags(), CCommand::FlagFirstPiece | CCommand::FlagLastPiece);
        EXPECT_EQ(rdasiolib::CarrierContainer::ResolveMarkedSelector(rdasiolib::CarrierContainer::kSelectorPerCommand,
                                                                     packet),
                  rdasiolib::CarrierContainer::kSelectorActive);
    }
}

} // namespace
} // namespace streammanagerasiotest
