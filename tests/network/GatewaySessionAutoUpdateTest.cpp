/*
 * Checks that the session count, asked through the static method and through the free function,
 * takes in just the records whose transport still exists and is open, and that asking creates the
 * registry. One test adds records with an open, a closed and no transport, compares with the count
 * taken beforehand, then drops the open transport.
 */
#include "network/GatewaySessionAutoUpdate.h"

#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "support/FakeRemoteSession.h"
#include "transport/TcpCarrier.h"

#include <gtest/gtest.h>

#include <memory>

using rdnetwork::GatewaySessionAutoUpdate;
using rdnetwork::RDSessionInformationManager;

namespace gatewaysessionautoupdatetest {
namespace {

// The carrier alone makes the difference: a transport that never got one serves as the closed
// case.
std::shared_ptr<rdtest::FakeRemoteSession> Transport(bool open)
{
    auto transport = std::make_shared<rdtest::FakeRemoteSession>(rdasiolib::RemoteSession::Dir_Incoming,
                                                                 rdasiolib::RemoteSession::SessionType_Unknown);
    if (open)
        transport->AddCarrier(std::make_shared<rdasiolib::TcpCarrier>(transport, transport->GetStrand()));
    return transport;
}

} // namespace

TEST(GatewaySessionAutoUpdateTest, CountsTheSessionsWhoseTransportIsOpenMakingTheRegistryFirst)
{
    // ctest runs each test in a process of its own, where nothing has made the registry yet.
    const bool fresh = !RDSessionInformationManager::GetInstance();
    // Counted before the registry is fetched, so that the assertion can credit the count with
    // making it. It is also the baseline, which keeps the test valid where sessions already exist.
    const int before = GatewaySessionAutoUpdate::sessionCount();
    const auto registry = RDSessionInformationManager::GetInstance();
    ASSERT_TRUE(registry) << "the count makes the registry";
    if (fresh) {
        EXPECT_EQ(before, 0);
    }

    // The records hold their transports weakly.
    auto openTransport = Transport(true);
    const auto closedTransport = Transport(false);
    const auto open = registry->CreateSession(0);
    open->RemoteSession = openTransport;
    const auto closed = registry->CreateSession(0);
    closed->RemoteSession = closedTransport;
    const auto bare = registry->CreateSession(0);
    EXPECT_EQ(GatewaySessionAutoUpdate::sessionCount(), before + 1) << "only the open transport counts";
    EXPECT_EQ(GatewaySessionAutoUpdate_sessionCount(), before + 1);

    openTransport.reset();
    EXPECT_EQ(GatewaySessionAutoUpdate_sessionCount(), before) << "its transport has gone, the record is still there";
    registry->Shutdown();
}

} // namespace gatewaysessionautoupdatetest
