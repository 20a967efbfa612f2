// Two hole-punching attempts against each other on this computer: real UDP sockets, the fake ping
// servers on 127.0.0.2 and 127.0.0.3, the flows handed across as the router would carry them, and
// for the fallback the fake master's connectivity answer. The ping servers' port is the same for
// every test, so each test binds it in a network namespace of its own; the sockets made there
// stay there, whichever thread serves them.
#include "network/HolePunchMachine.h"
#include "network/UdpHolePuncher.h"

#include "core/CCommand.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "support/Eventually.h"
#include "support/FakeUdpPing.h"
#include "support/LogCapture.h"
#include "support/MasterTestSetup.h"
#include "support/NetworkNamespace.h"
#include "support/StrandWork.h"
#include "transport/CUdpConnection.h"
#include "transport/EmergingUdpConnection.h"
#include "transport/IUdpSocket.h"
#include "transport/UdpFlowMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A namespace of its own: the folder's tests are compiled in batches.
namespace holepunchloopback {

using rdasiolib::UdpFlowMessage;
using rdnetwork::HolePunchMachine;
using rdtest::FakeUdpPing;
using Endpoint = rdasiolib::IUdpSocket::Endpoint;
using Results = std::vector<std::pair<int, bool>>;

rdnetwork::HolePunchParameters Parameters()
{
    rdnetwork::HolePunchParameters parameters;
    // Both take the carrier switch: the initiator ends when both directions work.
    parameters.partnerProtocolVersion = 40;
    parameters.featureFlags = rdasiolib::EmergingUdpConnection::kFlagCarrierSwitch;
    parameters.pingVersion = 2;
    parameters.clientId = 4242;
    parameters.pingDestination1 = "127.0.0.2";
    parameters.pingDestination2 = "127.0.0.3";
    return parameters;
}

// One side: a UDP connection of its own and the machine over it. Its flows reach the partner's
// machine on the partner's strand.
class Side {
public:
    explicit Side(bool initiator) : m_Initiator(initiator) {}
    ~Side() { Stop(); }

    void Create(Side& partner, rdnetwork::HolePunchParameters parameters)
    {
        setup = rdasiolib::MakeUdpConnectionSetup(rdasiolib::CUdpConnection::CreateLegacy());
        const auto relay = [this, &partner](const rdhelper::CCommand& command) {
            if (const auto flow = UdpFlowMessage::FromCommand(command)) {
                std::lock_guard lock(m_Mutex);
                m_Kinds.push_back(flow->GetKind());
            }
            partner.Deliver(command);
        };
        emerging = std::make_shared<rdasiolib::EmergingUdpConnection>(setup, relay);
        machine = HolePunchMachine::Create(
            emerging, std::move(parameters), m_Initiator,
            [this](rdasiolib::ConnectResult result, bool flag) {
                std::lock_guard lock(m_Mutex);
                m_Results.push_back({int(result), flag});
            },
            [] {});
    }
    void Start()
    {
        rdtest::RunOnStrand(setup->GetStrand(), [this] { machine->Start(); });
    }
    void Stop()
    {
        if (!machine || m_Stopped)
            return;
        m_Stopped = true;
        rdtest::RunOnStrand(setup->GetStrand(), [this] {
            machine->Stop();
            emerging->CloseIfNoCarrier();
        });
        rdtest::SettleStrand(setup->GetStrand());
    }

    void Deliver(const rdhelper::CCommand& command)
    {
        setup->GetStrand().Post([target = machine, command] { target->DispatchCmd(command, Endpoint()); });
    }
    std::wstring States()
    {
        std::wstring states;
        rdtest::RunOnStrand(setup->GetStrand(), [&] { states = machine->ActiveStates(); });
        return states;
    }
    bool Reaches(const std::wstring& state)
    {
        return rdtest::SettledOnceTrue(setup->GetStrand(),
                                       [&] { return States().find(state) != std::wstring::npos; });
    }
    bool Finished()
    {
        return rdtest::Eventually([this] {
            std::lock_guard lock(m_Mutex);
            return !m_Results.empty();
        });
    }
    Results TakeResults()
    {
        std::lock_guard lock(m_Mutex);
        return m_Results;
    }
    long CountSent(uint8_t kind)
    {
        std::lock_guard lock(m_Mutex);
        return std::count(m_Kinds.begin(), m_Kinds.end(), kind);
    }
    uint16_t LocalPort()
    {
        boost::system::error_code error;
        return setup->GetUdpSocket()->GetLocalEndpoint(error).port();
    }
    uint16_t RemotePort()
    {
        uint16_t port = 0;
        rdtest::RunOnStrand(setup->GetStrand(), [&] { port = setup->GetUdpSocket()->GetRemoteEndpoint().port(); });
        return port;
    }

    std::shared_ptr<rdasiolib::IUdpConnectionSetup> setup;
    std::shared_ptr<rdasiolib::EmergingUdpConnection> emerging;
    std::shared_ptr<HolePunchMachine> machine;

private:
    const bool m_Initiator;
    bool m_Stopped = false;
    std::mutex m_Mutex;
    std::vector<int> m_Kinds;
    Results m_Results;
};

// Both sides reached each other: each sends to the other's socket, the initiator tested both
// directions and announced the switch, which ended the responder's attempt.
void ExpectConnected(Side& initiator, Side& responder)
{
    ASSERT_TRUE(initiator.Finished());
    ASSERT_TRUE(responder.Finished());
    EXPECT_EQ(initiator.TakeResults(), (Results{{1, false}}));
    EXPECT_EQ(responder.TakeResults(), (Results{{1, true}}));
    EXPECT_NE(initiator.States().find(L"SendReceivePossible"), std::wstring::npos);
    EXPECT_EQ(initiator.CountSent(UdpFlowMessage::UDPFLOW_UDP_PREPARE_SWITCHTOUDP), 1);
    EXPECT_EQ(initiator.RemotePort(), responder.LocalPort());
    EXPECT_EQ(responder.RemotePort(), initiator.LocalPort());
}

int Count(const rdtest::LogCapture& log, const std::string& text)
{
    const std::vector<std::string> lines = log.Lines();
    return int(std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// The I/O thread starts with the first use of the service, in the namespace of the thread that
// makes it: here, outside every test's own.
class HolePunchLoopbackTest : public ::testing::Test {
protected:
    HolePunchLoopbackTest() { rdhelper::CIOService::GetIOService(); }
};

TEST_F(HolePunchLoopbackTest, TwoSidesFindEachOtherThroughThePingServers)
{
    // No time-out may end the attempts on a slow machine.
    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log;
    rdtest::RunInOwnNetworkNamespace([&](rdtest::NetworkNamespace& space) {
        if (!space.Ip("link set lo up"))
            return space.Skip("no loopback in the namespace");
        FakeUdpPing first("127.0.0.2");
        FakeUdpPing second("127.0.0.3");
        Side initiator(true);
        Side responder(false);
        initiator.Create(responder, Parameters());
        responder.Create(initiator, Parameters());
        responder.Start();
        initiator.Start();

        ExpectConnected(initiator, responder);
        // Each side pinged each server once, from its own socket.
        std::vector<uint16_t> ports;
        for (const FakeUdpPing* server : {&first, &second}) {
            const std::vector<FakeUdpPing::Sighting> seen = server->Sightings();
            ASSERT_EQ(seen.size(), 2u);
            for (const FakeUdpPing::Sighting& sighting : seen) {
                EXPECT_EQ(sighting.kind, server == &first ? 1 : 2);
                EXPECT_EQ(sighting.senderId, 4242u);
                ports.push_back(sighting.port);
            }
        }
        std::sort(ports.begin(), ports.end());
        std::vector<uint16_t> expected = {initiator.LocalPort(), initiator.LocalPort(), responder.LocalPort(),
                                          responder.LocalPort()};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ports, expected);
        EXPECT_EQ(Count(log, "timeout waiting for ping response"), 0);
        EXPECT_GE(Count(log, "send UDPFLOW_MTUTESTRECEIVED (size = 1008)"), 2);
    });
}

TEST_F(HolePunchLoopbackTest, WithSilentPingServersTheMasterIsAskedAfterTwoSecondsAndPunchingFollows)
{
    // The fake master listens outside the namespace, where the I/O thread reaches it.
    rdtest::MasterTestSetup world;
    world.SetClientID(4242);
    rdtest::LogCapture log;
    rdtest::RunInOwnNetworkNamespace([&](rdtest::NetworkNamespace& space) {
        if (!space.Ip("link set lo up"))
            return space.Skip("no loopback in the namespace");
        FakeUdpPing first("127.0.0.2");
        FakeUdpPing second("127.0.0.3");
        first.SetMode(FakeUdpPing::Mode::Silent);
        second.SetMode(FakeUdpPing::Mode::Silent);
        world.master.AnswerUdpConnectivityFrom([&] {
            std::vector<FakeUdpPing::Sighting> all = first.Sightings();
            for (const FakeUdpPing::Sighting& seen : second.Sightings())
                all.push_back(seen);
            return all;
        });
        // The product's own request to the master.
        rdnetwork::HolePunchParameters parameters = Parameters();
        parameters.requestConnectivity = rdnetwork::UdpHolePuncher::SessionParameters(nullptr).requestConnectivity;

        Side initiator(true);
        Side responder(false);
        initiator.Create(responder, parameters);
        responder.Create(initiator, parameters);
        responder.Start();
        initiator.Start();

        // The I/O thread runs the timers as the clock moves on: the master's connection is made
        // there, outside the namespace.
        ASSERT_TRUE(initiator.Reaches(L"WaitingForPingResponse"));
        world.clock.Advance(2000);
        ASSERT_TRUE(responder.Reaches(L"WaitingForPingResponse"));
        EXPECT_EQ(Count(log, "timeout waiting for ping response"), 1);
        world.clock.Advance(2000);
        ExpectConnected(initiator, responder);
        EXPECT_EQ(Count(log, "timeout waiting for ping response"), 2);

        std::vector<std::string> requests;
        for (const rdtest::FakeMaster::Request& request : world.master.Requests())
            requests.push_back(request.Param("f") + " " + request.Param("clientid") + "/" + request.Param("threadid"));
        const std::string prefix = "GetUDPConnectivity 4242/";
        EXPECT_EQ(requests, (std::vector<std::string>{prefix + std::to_string(initiator.emerging->GetConnectionId()),
                                                      prefix + std::to_string(responder.emerging->GetConnectionId())}));
        initiator.Stop();
        responder.Stop();
        EXPECT_TRUE(world.LinkEnded(1));
    });
}

} // namespace holepunchloopback
