#include "transport/CKeepAliveChannel.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/SplitCommandReceiver.h"
#include "core/ToCCommands.h"
#include "ipc/CStrand.h"
#include "support/KeepAliveSessionDoubles.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/StrandWork.h"
#include "transport/AsioSettings.h"
#include "transport/CKeepAliveChannelClient.h"
#include "transport/CKeepAliveClient.h"
#include "transport/TransportSettings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using Rondelmark_ClientFunctions::CKeepAliveChannelClient;
using Rondelmark_ClientFunctions::CKeepAliveClient;
using rdasiolib::CKeepAliveChannel;
using rdhelper::CCommand;

constexpr uint32_t kOwnClientId = 123456789;

CCommand Typed(uint16_t type)
{
    const uint8_t byte = 1;
    return CCommand(type, &byte, 1);
}

// Each call with the operation it came through.
class RecordingChannel : public CKeepAliveChannel {
public:
    struct Call {
        std::string operation;
        std::vector<CCommand> commands;
        bool resend = false;
    };

    void SendCmds(const std::vector<CCommand>& commands, uint32_t flag) override { Note("flagged", commands, flag != 0); }
    void SendCommand(const CCommand& command, bool resend) override { Note("one copied", {command}, resend); }
    void SendCommands(const std::vector<CCommand>& commands, bool resend) override { Note("copied", commands, resend); }
    void SendCommand(CCommand&& command, bool resend) override { Note("one moved", {command}, resend); }
    void SendCommands(std::vector<CCommand>&& commands, bool resend) override { Note("moved", commands, resend); }

    std::vector<Call> Calls()
    {
        std::lock_guard held(m_Lock);
        return m_Calls;
    }

private:
    void Note(const std::string& operation, const std::vector<CCommand>& commands, bool resend)
    {
        std::lock_guard held(m_Lock);
        m_Calls.push_back({operation, commands, resend});
    }
    std::mutex m_Lock;
    std::vector<Call> m_Calls;
};

// A keep-alive client that needs no master: it connects at once to its held sessions.
class DirectKeepAliveClient : public CKeepAliveClient {
public:
    rdtest::HeldKeepAliveConnection connection = rdtest::HeldKeepAliveConnection::Make();
    SessionHandler connectSuccess, channelInitialized;

    void BeginConnect() override { ConnectToKeepAliveServer("router.test", 5938); }
    // The handlers, and the batches the carrier holds, hold this client.
    void Forget()
    {
        connectSuccess = {};
        channelInitialized = {};
        connection = {};
    }

protected:
    ConnectionProtocol GetConnectionProtocol() override { return rdasiolib::ConnectionTables::Tcp; }
    std::shared_ptr<rdasiolib::RemoteSession> CreateKeepAliveConnection(const std::string&, uint16_t,
                                                                       SessionHandler success, SessionHandler,
                                                                       SessionHandler, SessionHandler,
                                                                       SessionHandler initialized) override
    {
        connectSuccess = std::move(success);
        channelInitialized = std::move(initialized);
        return connection.session;
    }
};

class KeepAliveChannelTest : public ::testing::Test {
protected:
    KeepAliveChannelTest()
    {
        settings->SetProperty(L"ClientID", int32_t(kOwnClientId), false, rdhelper::ChangedByLogic);
        rdasiolib::SetTransportSettings(settings);
    }
    ~KeepAliveChannelTest() override
    {
        CKeepAliveChannel::SetInstance(nullptr);
        if (const auto client = CKeepAliveClient::GetInstance()) {
            client->PostStop();
            rdtest::SettleStrand(client->GetStrand());
            if (auto* direct = dynamic_cast<DirectKeepAliveClient*>(client.get()))
                direct->Forget();
        }
        CKeepAliveClient::ResetInstance();
        rdasiolib::SetTransportSettings(nullptr);
    }
    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::LogCapture log{0};
    std::shared_ptr<rdasiolib::AsioSettings> settings =
        std::make_shared<rdasiolib::AsioSettings>([] { return std::vector<std::wstring>{}; });
};

TEST_F(KeepAliveChannelTest, ARecordTooLargeForOneCommandGoesAsOneBatchOfBuddyPiecesInOrder)
{
    auto channel = std::make_shared<RecordingChannel>();
    CKeepAliveChannel::SetInstance(channel);
    rdhelper::BCommand record(17, 3);
    std::vector<uint8_t> bytes(70000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7);
    record.SetParam(9, bytes.data(), int32_t(bytes.size()));
    CKeepAliveChannel::SendBCommand(record, true);

    const auto calls = channel->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].operation, "moved");
    EXPECT_TRUE(calls[0].resend);
    ASSERT_EQ(calls[0].commands.size(), 3u);
    // Each piece starts with the routing prefix of this client; the bodies in order rebuild the record.
    const auto prefix = rdhelper::CommandRoutingPrefix::For(kOwnClientId).ToBytes();
    rdhelper::SplitCommandReceiver receiver;
    rdhelper::BCommand rebuilt;
    std::vector<rdhelper::SplitCommandReceiver::Outcome> outcomes;
    for (const CCommand& piece : calls[0].commands) {
        EXPECT_EQ(piece.GetType(), rdhelper::CMD_BUDDY);
        ASSERT_GT(piece.GetLength(), prefix.size());
        EXPECT_EQ(std::memcmp(piece.GetData(), prefix.data(), prefix.size()), 0);
        outcomes.push_back(receiver.Receive(piece.GetType(), piece.GetData() + prefix.size(),
                                            piece.GetLength() - uint32_t(prefix.size()), rebuilt));
    }
    using Outcome = rdhelper::SplitCommandReceiver::Outcome;
    EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::Pending, Outcome::Pending, Outcome::Complete}));
    const rdhelper::ByteArrayTuple carried = rebuilt.GetParam(9);
    ASSERT_EQ(carried.length, bytes.size());
    EXPECT_EQ(std::memcmp(carried.data.get(), bytes.data(), bytes.size()), 0);
    EXPECT_EQ(rebuilt.GetType(), 17);
}

TEST_F(KeepAliveChannelTest, TheHelpersPickTheirOperationAndDropWhatNobodyCanSend)
{
    // Nothing installed: logged, dropped, nothing dereferenced.
    CKeepAliveChannel::SendBCommand(rdhelper::BCommand(17, 3), false);
    CKeepAliveChannel::SendCommandsMoved({Typed(61)}, false);
    CKeepAliveChannel::SendCommandsCopied({Typed(61), Typed(62)}, false);
    EXPECT_EQ(Logged("CKeepAliveChannel::SendBCommand(): no keep-alive channel, 1 commands dropped"), 1);
    EXPECT_EQ(Logged("CKeepAliveChannel::SendCommandsMoved(): no keep-alive channel, 1 commands dropped"), 1);
    EXPECT_EQ(Logged("CKeepAliveChannel::SendCommandsCopied(): no keep-alive channel, 2 commands dropped"), 1);

    auto channel = std::make_shared<RecordingChannel>();
    CKeepAliveChannel::SetInstance(channel);
    CKeepAliveChannel::SendCommandsMoved({Typed(61)}, true);
    const std::vector<CCommand> two{Typed(62), Typed(63)};
    CKeepAliveChannel::SendCommandsCopied(two, false);
    const auto calls = channel->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].operation, "moved");
    EXPECT_TRUE(calls[0].resend);
    EXPECT_EQ(calls[1].operation, "copied");
    EXPECT_FALSE(calls[1].resend);
    EXPECT_EQ(calls[1].commands.size(), 2u);

    // A channel that takes only the flagged form gets every send through it.
    struct FlaggedOnly : CKeepAliveChannel {
        std::vector<std::pair<std::size_t, uint32_t>> got;
        void SendCmds(const std::vector<CCommand>& commands, uint32_t flag) override
        {
            got.push_back({commands.size(), flag});
        }
    };
    auto flaggedOnly = std::make_shared<FlaggedOnly>();
    CKeepAliveChannel::SetInstance(flaggedOnly);
    CKeepAliveChannel::SendCommandsMoved({Typed(61), Typed(62)}, true);
    CKeepAliveChannel::SendBCommand(rdhelper::BCommand(17, 3), false);
    flaggedOnly->SendCommand(Typed(61), true);
    EXPECT_EQ(flaggedOnly->got, (std::vector<std::pair<std::size_t, uint32_t>>{{2, 1}, {1, 0}, {1, 1}}));

    // The client's channel without a keep-alive client: logged and dropped as well.
    CKeepAliveChannelClient::Install();
    CKeepAliveChannel::SendCommandsMoved({Typed(61)}, true);
    CKeepAliveChannel::GetInstance()->SendCommand(Typed(61), true);
    EXPECT_EQ(Logged("CKeepAliveChannelClient::SendCommands(): no keep-alive client, 1 commands dropped"), 1);
    EXPECT_EQ(Logged("CKeepAliveChannelClient::SendCommand(): no keep-alive client, 1 commands dropped"), 1);
}

TEST_F(KeepAliveChannelTest, InstallingAgainDeletesTheFirstInstanceAndUninstallTheSecond)
{
    CKeepAliveChannelClient::Install();
    std::weak_ptr<CKeepAliveChannel> first = CKeepAliveChannel::GetInstance();
    ASSERT_FALSE(first.expired());
    CKeepAliveChannelClient::Install();
    std::weak_ptr<CKeepAliveChannel> second = CKeepAliveChannel::GetInstance();
    EXPECT_TRUE(first.expired());
    ASSERT_FALSE(second.expired());
    EXPECT_NE(dynamic_cast<CKeepAliveChannelClient*>(second.lock().get()), nullptr);
    CKeepAliveChannelClient::Uninstall();
    EXPECT_TRUE(second.expired());
    EXPECT_EQ(CKeepAliveChannel::GetInstance(), nullptr);
}

TEST_F(KeepAliveChannelTest, EveryOperationReachesTheKeepAliveQueueInOrderWithItsFlag)
{
    auto client = std::make_shared<DirectKeepAliveClient>();
    CKeepAliveClient::SetInstance(client);
    CKeepAliveChannelClient::Install();
    const std::shared_ptr<CKeepAliveChannel> channel = CKeepAliveChannel::GetInstance();
    const auto settle = [&] {
        for (int round = 0; round < 3; ++round) {
            rdtest::SettleStrand(client->GetStrand());
            rdtest::SettleStrand(client->connection.session->GetStrand());
        }
    };

    // Before the channel runs; a new connection sends only what is to survive one.
    const CCommand copied = Typed(61);
    channel->SendCommand(copied, false);
    channel->SendCommand(Typed(62), true);
    const std::vector<CCommand> pair{Typed(63), Typed(64)};
    channel->SendCommands(pair, true);
    channel->SendCommands(std::vector<CCommand>{Typed(65), Typed(66)}, false);
    channel->SendCommands(std::vector<CCommand>{}, true);
    channel->SendCmds({Typed(68)}, 1);
    client->PostStart();
    settle();
    client->connectSuccess(client->connection.session);
    settle();
    client->channelInitialized(client->connection.session);
    settle();
    ASSERT_EQ(client->GetState(), rdasiolib::KeepAliveSessionState::Running);
    EXPECT_EQ(client->connection.carrier->Types(), (std::vector<uint16_t>{62, 63, 64, 68}));

    // While it runs, one after the other as handed over.
    channel->SendCommand(copied, false);
    channel->SendCommand(Typed(67), false);
    CKeepAliveChannel::SendBCommand(rdhelper::BCommand(17, 3), false);
    settle();
    client->connection.carrier->Write(0);
    client->connection.carrier->Ack(0);
    settle();
    EXPECT_EQ(client->connection.carrier->Types(), (std::vector<uint16_t>{62, 63, 64, 68, 61, 67, rdhelper::CMD_BUDDY}));
}

} // namespace
