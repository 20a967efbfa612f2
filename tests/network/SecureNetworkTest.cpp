#include "network/SecureNetwork.h"

#include "crypto/SecureNetworkConnection.h"
#include "crypto/SecureNetworkConnectionMap.h"
#include "crypto/SecureNetworkImplementation.h"
#include "crypto/SecureNetworkRetryLogic.h"
#include "network/ISecureNetworkRouter.h"
#include "network/MachineSettings.h"
#include "session/ClientSettingsKeys.h"

#include <gtest/gtest.h>

namespace securenetworktest {
namespace {

class UnusedRouter : public rdnetwork::ISecureNetworkRouter {
public:
    void SendRouterCommand(uint32_t, uint32_t, const rdhelper::BCommand&, ResponseCallback) override {}
    void RequestRouterTime(TimeCallback) override {}
    std::vector<uint32_t> GetAdditionalIDs() override { return {}; }
};

// A logout makes every secure connection start afresh: the peers' connections to the old login
// are of no use any more. A login keeps them.
TEST(SecureNetworkTest, OnlyALogoutDropsTheSecureConnections)
{
    using rdclientbase::ClientSettingsKeys::kIs_Logged_In;
    const auto settings = std::make_shared<rdnetwork::MachineSettings>();
    settings->SetProperty(kIs_Logged_In, true, false, rdhelper::ChangedByLogic);
    const auto map = rdencrypt::SecureNetworkConnectionMap::Create();
    auto state = std::make_shared<rdencrypt::SecureNetwork::State>();
    state->implementation = rdencrypt::SecureNetworkImplementation::Create(map);
    state->retryLogic = std::make_shared<rdencrypt::SecureNetworkRetryLogic>();
    const auto front = std::make_shared<rdnetwork::SecureNetwork>(settings, std::make_shared<UnusedRouter>(), state);

    constexpr uint32_t kPeer = 345678;
    const uint32_t before = map->CreateIncomingConnection(kPeer)->GetConnectionNumber();
    settings->SetProperty(kIs_Logged_In, false, false, rdhelper::ChangedByLogic);
    EXPECT_EQ(map->FindConnection(kPeer, before), nullptr);

    const uint32_t after = map->CreateIncomingConnection(kPeer)->GetConnectionNumber();
    settings->SetProperty(kIs_Logged_In, true, false, rdhelper::ChangedByLogic);
    EXPECT_NE(map->FindConnection(kPeer, after), nullptr);
    state->implementation->Shutdown();
}

} // namespace
} // namespace securenetworktest
