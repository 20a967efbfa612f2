// Whether a session's route lets the hole puncher punch, from its session information and what the
// connection learnt of the partner and the ping servers.
#include "network/UdpHolePuncher.h"

#include "network/RDConsoleHandler.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "support/FakeRemoteSession.h"
#include "support/TestUdpCarrierProduction.h"
#include "transport/EmergingUdpConnection.h"
#include "transport/RemoteSession.h"

#include <gtest/gtest.h>

#include <memory>

// A namespace of its own: the folder's tests are compiled in batches.
namespace udpholepuncher {

std::shared_ptr<rdasiolib::RemoteSession> MakeRemoteSession()
{
    rdasiolib::RemoteSessionHandlerFactories factories;
    factories.processCommandHandler = [](rdasiolib::RemoteSession& made) {
        return std::make_unique<rdtest::FakeCommandHandler>(made);
    };
    factories.carrierProducerContainer = [](rdasiolib::RemoteSession&) { return nullptr; };
    return std::make_shared<rdasiolib::RemoteSession>(rdasiolib::RemoteSession::Dir_Outgoing, factories);
}

TEST(UdpHolePuncherTest, PunchingIsAllowedUnlessTheRouteIsAMeetingOrARestrictedConsoleSession)
{
    struct Case {
        bool record;
        uint32_t mode;
        bool passive;
        bool restricted;
        bool reported;
        bool allowed;
    };
    const Case cases[] = {
        {false, 9, false, true, true, true},  {true, 9, false, true, false, false}, {true, 9, true, true, true, true},
        {true, 0, false, true, true, false},  {true, 0, false, true, false, true},  {true, 0, false, false, true, true},
        {true, 0, true, true, true, true},
    };
    rdnetwork::RDSessionInformationManager::CreateInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.record << " mode " << c.mode << " passive " << c.passive << " restricted "
                                        << c.restricted << " reported " << c.reported);
        const std::shared_ptr<rdasiolib::RemoteSession> remote = MakeRemoteSession();
        std::shared_ptr<rdnetwork::RDSessionInformation> information;
        if (c.record) {
            information = rdnetwork::RDSessionInformationManager::GetInstance()->CreateSession(0);
            information->RemoteSession = remote;
            information->ConnectionMode = c.mode;
            ASSERT_TRUE(information->ConsoleHandlerMember);
            information->ConsoleHandlerMember->SetLogSessionInConsole(c.reported);
        }
        rdasiolib::EmergingUdpConnection connection(std::make_shared<rdtest::FakeUdpConnectionSetup>(), nullptr);
        connection.SetSupportsCarrierSwitch(c.passive);
        // The ping servers' flags word: bit 15 applies it, bit 1 is the restriction, bit 0 keeps
        // the partner's carrier switch.
        connection.DetachPassiveCarrier(0x8000 | (c.restricted ? 0x2 : 0) | 0x1);
        EXPECT_EQ(rdnetwork::UdpHolePuncher::PunchingAllowed(remote, connection), c.allowed);
    }
    rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown();
}

} // namespace udpholepuncher
