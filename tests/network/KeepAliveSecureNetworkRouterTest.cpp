#include "network/KeepAliveSecureNetworkRouter.h"

#include "core/BCommand.h"
#include "core/RCmdErrorCategory.h"
#include "network/CTerminalServer.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/SecureNetwork.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "transport/CRouterCommandHandlerSend.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace {

class KeepAliveSecureNetworkRouterTest : public testing::Test {
protected:
    KeepAliveSecureNetworkRouterTest()
    {
        rdasiolib::CRouterCommandHandlerSendFactory::SetInstance(nullptr);
        rdnetwork::KeepAliveClientInstance.Reset();
        rdnetwork::CTerminalServer::SetInstance(terminals);
    }
    ~KeepAliveSecureNetworkRouterTest() override { rdnetwork::CTerminalServer::SetInstance(nullptr); }

    std::shared_ptr<rdnetwork::CTerminalServer> terminals =
        std::make_shared<rdnetwork::CTerminalServer>([] { return int64_t(-1); });
    rdnetwork::KeepAliveSecureNetworkRouter router;
};

TEST_F(KeepAliveSecureNetworkRouterTest, TheLocalSessionsIDsAreTheFrontsFurtherIDsWithoutItsOwn)
{
    constexpr uint32_t kOwn = 300;
    for (const auto& [session, id] : {std::pair{501u, 700u}, {502u, 0u}, {503u, kOwn}, {504u, 200u}})
        terminals->RecordSession(session, id);
    EXPECT_EQ(router.GetAdditionalIDs(), (std::vector<uint32_t>{700, kOwn, 200}));

    auto settings = std::make_shared<rdnetwork::MachineSettings>();
    settings->SetProperty(rdhelper::Settings::kClientID, int32_t(kOwn), false, rdhelper::ChangedByLogic);
    rdnetwork::SecureNetwork front(settings, std::make_shared<rdnetwork::KeepAliveSecureNetworkRouter>(),
                                   rdencrypt::SecureNetwork::CreateState());
    EXPECT_EQ(front.GetAdditionalIDs(), (std::vector<uint32_t>{200, 700}));
    EXPECT_EQ(front.GetOwnIDs(), (std::vector<uint32_t>{200, kOwn, 700}));
}

TEST_F(KeepAliveSecureNetworkRouterTest, WithoutAKeepAliveChannelACommandFailsAtOnceAndTheTimeIsUnknown)
{
    rdtest::LogCapture log;
    std::optional<boost::system::error_code> error;
    router.SendRouterCommand(1, 2, rdhelper::BCommand(1, 15),
                             [&](const boost::system::error_code& e, const rdhelper::BCommand&) { error = e; });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, rdrcmd::MakeErrorCode(rdrcmd::Error_Unknown));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "SecureNetwork::SendBCommand(): Error"), 1);
    router.SendRouterCommand(1, 2, rdhelper::BCommand(1, 15), {});

    std::atomic<bool> called{false};
    std::atomic<bool> unknown{false};
    router.RequestRouterTime([&](const boost::posix_time::ptime& time) {
        unknown = time.is_not_a_date_time();
        called = true;
    });
    ASSERT_TRUE(rdtest::Eventually([&] { return called.load(); }));
    EXPECT_TRUE(unknown);
}

} // namespace
