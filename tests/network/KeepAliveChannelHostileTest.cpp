// The keep-alive channel's handler against what a hostile peer or a misbehaving server can send:
// router commands of other clients that try to pass as the servers' or to act on the router
// connection itself.
#include "network/CProcessCommandHandlerKeepAliveClient.h"

#include "core/CCommand.h"
#include "core/ClientIdForServer.h"
#include "core/RouterCmd.h"
#include "network/AcceptRequestConnect.h"
#include "support/FakeRouter.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RouterCommandChunks.h"
#include "support/SilentRemoteSession.h"
#include "support/StrandWork.h"
#include "transport/AsioSettings.h"
#include "transport/IdentifyRecord.h"
#include "transport/TransportSettings.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using rdhelper::CCommand;
using rdhelper::RouterCmdHeader;
using Handler = rdnetwork::CProcessCommandHandlerKeepAliveClient;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kHostileOwnClientId = 123456789;
constexpr uint32_t kHostilePartnerId = 987654321;
constexpr uint32_t kOtherClient = 2002;
constexpr uint32_t kServerId = 4;
constexpr uint32_t kRouterId = rdtest::FakeRouter::kRouterClientId;
constexpr uint16_t kFirstLast = RouterCmdHeader::Flag_FirstPiece | RouterCmdHeader::Flag_LastPiece;

Bytes Record(const CCommand& command) { return rdtest::TransportCommandRecord(command); }

// A whole router command of one chunk for this client, carrying a transport command (kind 2).
CCommand RouterCommand(const Bytes& content, uint32_t commandId, uint32_t sender)
{
    return rdtest::RouterCommandChunk(RouterCmdHeader::Content_CCommand, content, kFirstLast, commandId, sender,
                                      kHostileOwnClientId);
}

// A session to the router that takes router commands and counts how often it was ended, with the
// handler under test and a recording incoming-session set-up.
class KeepAliveChannelHostileTest : public ::testing::Test {
protected:
    KeepAliveChannelHostileTest()
    {
        settings->SetProperty(L"ClientID", int32_t(kHostileOwnClientId), false, rdhelper::ChangedByLogic);
        rdasiolib::SetTransportSettings(settings);
        rdhelper::SetClientIdForServer(nullptr, int32_t(kHostileOwnClientId), L"");
        rdnetwork::SetAcceptRequestConnect([this](const rdhelper::tRequestConnect&, uint32_t, uint32_t,
                                                  rdnetwork::AccountAccessData&, rdhelper::ByteArrayTuple&,
                                                  rdhelper::ByteArrayTuple&, std::optional<uint32_t>&,
                                                  uint32_t) { ++accepted; });
        remote.SetPartnerFlags(rdasiolib::RemoteSession::kPartnerFlagRouterCommands);
        remote.setClientID(kRouterId);
    }
    ~KeepAliveChannelHostileTest() override
    {
        handler.reset();
        rdnetwork::SetAcceptRequestConnect(nullptr);
        rdhelper::SetClientIdForServer(nullptr, 0, L"");
        rdasiolib::SetTransportSettings(nullptr);
    }

    void Receive(const CCommand& command)
    {
        rdtest::RunOnStrand(remote.GetStrand(), [&] {
            handler->ProcessGatewayCommand(command, rdhelper::CarrierType::Router, nullptr);
        });
    }
    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    struct RouterSession : rdtest::SilentRemoteSession {
        void EndAllCarriers(bool) override { ++ended; }
        int ended = 0;
    };

    rdtest::LogCapture log{0};
    std::shared_ptr<rdasiolib::AsioSettings> settings =
        std::make_shared<rdasiolib::AsioSettings>([] { return std::vector<std::wstring>{}; });
    RouterSession remote;
    std::unique_ptr<Handler> handler = std::make_unique<Handler>(remote, nullptr, nullptr, nullptr, nullptr, nullptr);
    int accepted = 0;
};

// A router command that a client wraps around one naming a server as its sender: only the outer
// sender is the router's word, so the inner command counts as the client's.
TEST_F(KeepAliveChannelHostileTest, ARouterCommandInsideOneCannotPassAClientOffAsAServer)
{
    const CCommand request = rdtest::FakeRouter::RequestConnectCommand(kHostileOwnClientId, kHostilePartnerId, "evil.test", 0);
    const CCommand fromServer = RouterCommand(Record(request), 2, kServerId);
    Receive(RouterCommand(Record(fromServer), 3, kOtherClient));
    EXPECT_EQ(accepted, 0);
    EXPECT_EQ(Logged("ProcessRouterCmd(): CMD_ROUTERCMD from client 2002 refused"), 1);

    // Wrapped by the router itself it goes through.
    Receive(RouterCommand(Record(fromServer), 4, kRouterId));
    EXPECT_EQ(accepted, 1);
}

TEST_F(KeepAliveChannelHostileTest, RouterCommandsNestedThousandsDeepFromAClientEndAtTheFirstLevel)
{
    // As deep as one 64 KiB chunk holds: each level costs 30 bytes.
    CCommand nested = RouterCommand(Record(CCommand(rdhelper::CMD_OK)), 1, kOtherClient);
    int depth = 0;
    while (nested.GetLength() + 6 + RouterCmdHeader::kSize <= UINT16_MAX)
        nested = RouterCommand(Record(nested), uint32_t(2 + depth++), kOtherClient);
    ASSERT_GT(depth, 2000);
    Receive(nested);
    EXPECT_EQ(Logged("ProcessRouterCmd(): CMD_ROUTERCMD from client 2002 refused"), 1);
}

TEST_F(KeepAliveChannelHostileTest, AClientCannotEndOrReidentifyTheRouterConnection)
{
    rdasiolib::IdentifyRecord noFlags;
    noFlags.constant = rdasiolib::IdentifyRecord::kConstant;
    noFlags.version = rdasiolib::IdentifyRecord::kOwnVersion;
    const auto identify = noFlags.ToBytes();
    const CCommand commands[] = {
        CCommand(rdhelper::CMD_TIMEOUT),
        CCommand(rdhelper::CMD_DISCONNECT),
        CCommand(rdhelper::CMD_ENDSESSION),
        CCommand(rdhelper::CMD_IDENTIFY, identify.data(), uint32_t(identify.size())),
    };
    uint32_t commandId = 10;
    for (const CCommand& command : commands)
        Receive(RouterCommand(Record(command), ++commandId, kOtherClient));
    EXPECT_EQ(remote.ended, 0);
    EXPECT_TRUE(remote.PartnerHasFlag4()) << "the router's identification was rewritten";
    // Disconnect and end-session act on the carrier they came on: refused before that.
    EXPECT_EQ(Logged("from client 2002 refused"), 4);

    // The router may still end its own connection.
    Receive(RouterCommand(Record(CCommand(rdhelper::CMD_TIMEOUT)), ++commandId, kRouterId));
    EXPECT_EQ(remote.ended, 1);
}

} // namespace
