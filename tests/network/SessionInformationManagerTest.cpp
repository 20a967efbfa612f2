// The operations over the sessions of one OS session: which sessions a desktop switch moves, ends
// or leaves, which ones ending an OS session's sessions takes, and when the desktop process of an
// OS session is told to end. Each record's session control records the ends asked of it.
#include "network/SessionInformationManager.h"

#include "core/BCommand.h"
#include "network/CTerminalServer.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "network/ConnectionGuard.h"
#include "network/SessionMembers.h"
#include "support/FakeRemoteSession.h"
#include "support/RecordingInterProcessNetwork.h"
#include "transport/TcpCarrier.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace sessioninformationmanagertest {
namespace {

using rdnetwork::SessionInformationManager;

// Written to a record's Direction; Add() derives IsOutgoing from the same value, so the two fields
// of a record agree.
constexpr uint32_t kOutgoing = 2;
constexpr uint32_t kIncoming = 4;

// The override neither calls the base class nor ends anything, so a test can still inspect the
// record after an end was asked for.
class EndRecordingControl : public rdnetwork::SessionControl {
public:
    // Keeps a reference to the order list, which must exist as long as ends can arrive. The ID is
    // copied here, so the record needs its RDSessionID before the control is made.
    EndRecordingControl(rdnetwork::RDSessionInformation& session, std::vector<uint32_t>& order)
        : SessionControl(session), m_Order(order), m_Id(session.RDSessionID)
    {
    }
    void EndSession(uint32_t reason) override
    {
        ended = reason;
        m_Order.push_back(m_Id);
    }
    // Empty until an end is asked for. A second end overwrites the reason, while the order list
    // gets one more entry.
    std::optional<uint32_t> ended;

private:
    std::vector<uint32_t>& m_Order;
    const uint32_t m_Id;
};

// The transport has to exist before its carrier, because the carrier is built from the transport
// and its strand.
std::shared_ptr<rdasiolib::RemoteSession> OpenTransport()
{
    auto transport = std::make_shared<rdtest::FakeRemoteSession>(rdasiolib::RemoteSession::Dir_Incoming,
                                                                 rdasiolib::RemoteSession::SessionType_Unknown);
    transport->AddCarrier(std::make_shared<rdasiolib::TcpCarrier>(transport, transport->GetStrand()));
    return transport;
}

class SessionInformationManagerTest : public ::testing::Test {
protected:
    SessionInformationManagerTest() { rdnetwork::RDSessionInformationManager::CreateInstance(); }
    ~SessionInformationManagerTest() override { rdnetwork::InterProcessNetworkInstance.Reset(); }

    // The record owns the control through SessionControlMember; the raw pointer here stays valid
    // only while the record lives and keeps that member.
    struct Entry {
        std::shared_ptr<rdnetwork::RDSessionInformation> session;
        EndRecordingControl* control;
    };
    // The result refers into a vector, so a later Add() may leave it dangling. Use it before the
    // next call, or copy the session pointer out of it.
    Entry& Add(uint32_t direction, uint32_t mode, int32_t osSession, uint32_t id = 0)
    {
        auto session = rdnetwork::RDSessionInformationManager::GetInstance()->CreateSession(id);
        session->Direction = direction;
        session->IsOutgoing = direction == kOutgoing;
        session->ConnectionMode = mode;
        session->OSSessionID = osSession;
        auto* control = new EndRecordingControl(*session, endOrder);
        session->SessionControlMember.reset(control);
        return entries.emplace_back(Entry{std::move(session), control});
    }
    // "moved", "ended <reason>" or "left", per record in the order added.
    std::vector<std::string> Outcomes(int32_t newOSSession) const
    {
        std::vector<std::string> outcomes;
        for (const Entry& entry : entries) {
            // Both conditions are needed: a record that was in the new OS session from the start
            // has the matching ID but no call on its connection guard, and so counts as "left".
            // This test comes before the one for an end, so an end of a moved record would not
            // show in the result.
            const bool moved = entry.session->OSSessionID == newOSSession &&
                               !entry.session->LocalConnectionGuardMember->Log.Calls().empty();
            outcomes.push_back(moved                   ? "moved"
                               : entry.control->ended ? "ended " + std::to_string(*entry.control->ended)
                                                      : "left");
        }
        return outcomes;
    }

    std::vector<uint32_t> endOrder;
    std::vector<Entry> entries;
};

// The result is true where a record moved and false in the two cases where none did. The second
// argument decides about sessions that cannot move: false leaves them alone, true ends them with
// reason 8.
TEST_F(SessionInformationManagerTest, ADesktopSwitchMovesOnlyIncomingRemoteControl)
{
    EXPECT_FALSE(SessionInformationManager::SwitchDesktopSession(502, true)) << "no sessions";

    Add(kIncoming, 1, 501);
    Add(kOutgoing, 1, 501);
    Add(kIncoming, 9, 501);
    Add(kIncoming, 1, 502);
    EXPECT_TRUE(SessionInformationManager::SwitchDesktopSession(502, false));
    EXPECT_EQ(Outcomes(502), (std::vector<std::string>{"moved", "left", "left", "left"}));
    EXPECT_TRUE(entries[3].session->LocalConnectionGuardMember->Log.Calls().empty())
        << "one of the new OS session is not touched";

    // Outcomes() reads only this list, so clearing it makes the second half count from index 0
    // again.
    entries.clear();
    Add(kOutgoing, 1, 501);
    Add(kIncoming, 9, 501);
    Add(kIncoming, 1, 502);
    EXPECT_FALSE(SessionInformationManager::SwitchDesktopSession(502, true));
    EXPECT_EQ(Outcomes(502), (std::vector<std::string>{"ended 8", "ended 8", "left"}));
    EXPECT_FALSE(entries[2].control->ended);
}

TEST_F(SessionInformationManagerTest, EndingAnOSSessionsSessionsTakesThemInIdOrder)
{
    // The IDs are added as 30, 10, 20, so neither the order of adding nor its reverse passes for
    // ID order. ID 5 is the lowest but belongs to 502; it would head the list if the OS session
    // were ignored.
    Add(kOutgoing, 1, 501, 30);
    Add(kIncoming, 1, 501, 10);
    Add(kOutgoing, 1, 501, 20);
    Add(kOutgoing, 1, 502, 5);
    SessionInformationManager::TerminateWindowsSession(501, 12, true);
    EXPECT_EQ(endOrder, (std::vector<uint32_t>{20, 30})) << "only the outgoing ones";
    // The recording control removes nothing, so 20 and 30 are taken again by the second call and
    // their first entries must go.
    endOrder.clear();
    SessionInformationManager::TerminateWindowsSession(501, 12, false);
    EXPECT_EQ(endOrder, (std::vector<uint32_t>{10, 20, 30}));
    // Record 10 was skipped by the first call, so this reason can only come from the second.
    EXPECT_EQ(entries[1].control->ended, 12u);
}

TEST_F(SessionInformationManagerTest, TheDesktopProcessIsStoppedOnlyWithoutARunningIncomingSession)
{
    auto network = std::make_shared<rdtest::RecordingInterProcessNetwork>();
    rdnetwork::InterProcessNetworkInstance.Set(network);
    const auto open = OpenTransport();
    Add(kOutgoing, 1, 501).session->RemoteSession = open;
    // Holding this reference is fine because no Add() follows in this test.
    Entry& incoming = Add(kIncoming, 1, 501);
    incoming.session->RemoteSession = open;
    EXPECT_TRUE(SessionInformationManager::HasOpenSession(501));
    EXPECT_FALSE(SessionInformationManager::HasOpenSession(502));

    SessionInformationManager::StopDesktopIfUnused(501, false);
    EXPECT_TRUE(network->SentCommands().empty()) << "an incoming session still runs";

    // Only the transport goes; the incoming record itself stays, and the outgoing one still has
    // its open transport.
    incoming.session->RemoteSession.reset();
    SessionInformationManager::StopDesktopIfUnused(501, false);
    const auto sent = network->SentCommands();
    // ASSERT rather than EXPECT, since the checks below index the first element.
    ASSERT_EQ(sent.size(), 1u) << "an outgoing session does not keep the desktop process";
    EXPECT_EQ(sent[0].command.GetType(), 12);
    EXPECT_EQ(sent[0].command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value,
              rdhelper::BCommand::ClassIpcControl);
    EXPECT_EQ(sent[0].processTypeMask, 4u);
    EXPECT_EQ(sent[0].session, 501);
}

// The end of a session asks for the desktop process's stop only in an OS session where one runs,
// and the stop itself waits for the last incoming session there.
TEST_F(SessionInformationManagerTest, AnEndedSessionStopsTheDesktopProcessOfItsOSSessionOnceUnused)
{
    auto network = std::make_shared<rdtest::RecordingInterProcessNetwork>();
    rdnetwork::InterProcessNetworkInstance.Set(network);
    auto terminal = std::make_shared<rdnetwork::CTerminalServer>([] { return int64_t(-1); });
    rdnetwork::CTerminalServer::SetInstance(terminal);
    // 501 gets a desktop process, while 502 is only made known as an OS session, without one.
    terminal->SetDesktopProcess(501, true);
    terminal->AddOSSession(502);
    const auto open = OpenTransport();
    // The pointer is copied instead of keeping the Entry reference, because the two Add() calls
    // below may reallocate the list.
    const auto running = Add(kIncoming, 1, 501).session;
    running->RemoteSession = open;
    // This incoming record has no transport. It is still there when the stop is finally sent, so a
    // record alone does not hold the process.
    Add(kIncoming, 1, 501);
    Add(kIncoming, 1, 502);
    // Reads the recorded commands anew on each call and skips those of another type or process
    // mask, so unrelated traffic cannot disturb the comparison.
    const auto stops = [&] {
        std::vector<int> sessions;
        for (const auto& sent : network->SentCommands())
            if (sent.command.GetType() == 12 && sent.processTypeMask == 4)
                sessions.push_back(sent.session);
        return sessions;
    };
    auto& registry = *rdnetwork::RDSessionInformationManager::GetInstance();

    registry.SessionEnded(502);
    registry.SessionEnded(501);
    EXPECT_TRUE(stops().empty()) << "no desktop process in 502, an incoming session still runs in 501";
    running->RemoteSession.reset();
    registry.SessionEnded(501);
    EXPECT_EQ(stops(), std::vector<int>{501});
    // The fixture's destructor clears only the inter-process network, so the global terminal
    // server has to be taken back here.
    rdnetwork::CTerminalServer::SetInstance(nullptr);
}

} // namespace
} // namespace sessioninformationmanagertest
