#include "network/CProcessCommandHandlerKeepAliveClient.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "core/CStreamData.h"
#include "core/ClientIdForServer.h"
#include "core/LittleEndian.h"
#include "core/ToCCommands.h"
#include "crypto/BlockChecksum.h"
#include "crypto/CEncryption.h"
#include "network/CInterProcessNetwork.h"
#include "network/CSendCommandToMaster.h"
#include "network/NetworkSingletons.h"
#include "platform/MonotonicClock.h"
#include "session/CTimedCallback.h"
#include "support/BuddyCommands.h"
#include "support/Eventually.h"
#include "support/FakeRouter.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/LoopbackKeepAliveSession.h"
#include "support/MasterKeyPairs.h"
#include "support/RecordingInterProcessNetwork.h"
#include "support/SilentRemoteSession.h"
#include "support/StrandWork.h"
#include "transport/AsioSettings.h"
#include "transport/CKeepAliveClient.h"
#include "transport/TransportSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdhelper::CCommand;
using rdnetwork::CProcessCommandHandlerKeepAliveClient;
using rdtest::BuddyBytes;
using Handler = CProcessCommandHandlerKeepAliveClient;

constexpr uint32_t kOwnClientId = 123456789;
constexpr int kSession = 3;
constexpr rdnetwork::SessionKeyBytes kSessionKey = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12, 13, 14, 15, 16};

// Garbage that never reads as a command: 255 parameters, the first one longer than anything.
BuddyBytes Garbage(std::size_t length) { return BuddyBytes(length, 0xff); }

CCommand Plain(const BuddyBytes& bytes) { return rdtest::BuddyPiece(rdhelper::CMD_BUDDY, bytes.data(), bytes.size()); }

BCommand Typed(uint8_t type)
{
    BCommand command(type);
    command.SetParamU32(5, 0x5eed);
    return command;
}

// One handler of a keep-alive connection whose session swallows everything, with this client's
// own keys, the session key and a recording IPC link installed.
class BuddyCommandTest : public ::testing::Test {
protected:
    BuddyCommandTest()
    {
        rdhelper::CEncryption::SetPrivateKeys(rdtest::TestExchangePrivateKey, sizeof(rdtest::TestExchangePrivateKey),
                                              rdtest::TestSignaturePrivateKey,
                                              sizeof(rdtest::TestSignaturePrivateKey));
        rdnetwork::SessionKeyInstance.Set(std::make_shared<const rdnetwork::SessionKeyBytes>(kSessionKey));
        rdnetwork::InterProcessNetworkInstance.Set(processes);
        rdhelper::SetClientIdForServer(nullptr, int32_t(kOwnClientId), L"");
    }
    ~BuddyCommandTest() override
    {
        rdnetwork::InterProcessNetworkInstance.Reset();
        rdnetwork::SessionKeyInstance.Reset();
        rdhelper::SetClientIdForServer(nullptr, 0, L"");
    }

    void Feed(const std::vector<CCommand>& pieces, int session = kSession)
    {
        for (const CCommand& piece : pieces)
            handler->ProcessBuddyCommand(piece, session);
    }
    void Feed(const CCommand& piece, int session = kSession) { handler->ProcessBuddyCommand(piece, session); }
    std::vector<rdtest::RecordingInterProcessNetwork::Sent> Forwarded() const { return processes->SentCommands(); }
    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }
    std::vector<std::string> LinesAfter(const std::string& text)
    {
        const std::vector<std::string> lines = log.Lines();
        auto found = std::find_if(lines.begin(), lines.end(),
                                  [&](const std::string& line) { return line.find(text) != std::string::npos; });
        return found == lines.end() ? std::vector<std::string>{} : std::vector<std::string>(found + 1, lines.end());
    }

    rdtest::LogCapture log{0};
    std::shared_ptr<rdtest::RecordingInterProcessNetwork> processes =
        std::make_shared<rdtest::RecordingInterProcessNetwork>();
    rdtest::SilentRemoteSession remote;
    std::unique_ptr<Handler> handler = std::make_unique<Handler>(remote, nullptr, nullptr, nullptr, nullptr, nullptr);
};

TEST_F(BuddyCommandTest, ASplitPlainCommandIsPutTogetherInOrderAndForwardedOnce)
{
    const BCommand original = rdtest::BuddyOfWireLength(5, 70000);
    const auto pieces = rdtest::PlainBuddyPieces(rdtest::WireForm(original));
    ASSERT_EQ(pieces.size(), 3u);
    ASSERT_EQ(pieces[2].GetLength(), 4544u);

    Feed(pieces[0]);
    EXPECT_EQ(handler->PendingBuddyLength(), 32728u);
    Feed(pieces[1]);
    EXPECT_EQ(handler->PendingBuddyLength(), 65456u);
    EXPECT_TRUE(Forwarded().empty());
    Feed(pieces[2]);
    EXPECT_EQ(handler->PendingBuddyLength(), 0u);

    const auto forwarded = Forwarded();
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].command.GetParam(1).length, original.GetParam(1).length);
    EXPECT_TRUE(std::equal(original.GetParam(1).begin(), original.GetParam(1).end(),
                           forwarded[0].command.GetParam(1).begin()));
    EXPECT_EQ(Logged("ReceivedCmdBuddy() bcmd.Deserialize2():  exception:"), 1);
    EXPECT_EQ(Logged("ReceivedCmdBuddy(): bcmd.Deserialize1():   exception:"), 1);
    EXPECT_EQ(Logged("ReceivedCmdBuddy(): Deserialize BCommand split into several CCommands"), 2);
    EXPECT_EQ(Logged("ReceivedCmdBuddy(): CC=0 CT=5"), 1);
}

TEST_F(BuddyCommandTest, SplitEncryptedCommandsUseTheFullPieceLengthOfTheirForm)
{
    const BCommand original = rdtest::BuddyOfWireLength(5, 40000);
    const auto keyPieces = rdtest::SessionKeyBuddyPieces(rdtest::WireForm(original), kSessionKey);
    ASSERT_EQ(keyPieces.size(), 2u);
    ASSERT_EQ(keyPieces[0].GetLength(), 31748u);
    Feed(keyPieces[0]);
    EXPECT_EQ(handler->PendingBuddyLength(), 31744u);
    Feed(keyPieces[1]);
    EXPECT_EQ(handler->PendingBuddyLength(), 0u);

    const auto rsaPieces = rdtest::RsaBuddyPieces(rdtest::WireForm(original), rdtest::OwnKeyEncryptor());
    ASSERT_EQ(rsaPieces.size(), 2u);
    ASSERT_EQ(rsaPieces[0].GetLength(), 32640u);
    Feed(rsaPieces[0]);
    EXPECT_EQ(handler->PendingBuddyLength(), 255u * 117u);
    Feed(rsaPieces[1]);
    EXPECT_EQ(handler->PendingBuddyLength(), 0u);

    const auto forwarded = Forwarded();
    ASSERT_EQ(forwarded.size(), 2u);
    for (const auto& sent : forwarded)
        EXPECT_EQ(sent.command.GetParam(1).length, original.GetParam(1).length);
}

TEST_F(BuddyCommandTest, UnreadablePiecesAreDroppedAndWhatFollowsStillArrives)
{
    // A short unreadable piece: the exception and the dump line, nothing pending.
    Feed(Plain(Garbage(100)));
    EXPECT_EQ(Logged("ReceivedCmdBuddy() bcmd.Deserialize2(): Discarding command! First 1024 Bytes:"), 1);
    // Only the first bytes are dumped: one row.
    const auto dump = LinesAfter("Discarding command! First 1024 Bytes:");
    ASSERT_FALSE(dump.empty());
    EXPECT_EQ(dump[0].rfind("0000  ff ff ff ff", 0), 0u) << dump[0];
    EXPECT_EQ(rdtest::CountContaining(dump, "0010  "), 0);
    EXPECT_EQ(handler->PendingBuddyLength(), 0u);

    // A full unreadable piece waits; a whole command after it is not lost with it.
    Feed(Plain(Garbage(32728)));
    EXPECT_EQ(handler->PendingBuddyLength(), 32728u);
    Feed(Plain(rdtest::WireForm(rdtest::BuddyOfWireLength(5, 200))));
    EXPECT_EQ(Logged("ReceivedCmdBuddy(): Deserialize failed and orginalDatalen < maxPacketLengthPerCCommand. "
                     "Discarding command"),
              1);
    EXPECT_EQ(handler->PendingBuddyLength(), 0u);
    ASSERT_EQ(Forwarded().size(), 1u);
    EXPECT_EQ(Forwarded()[0].command.GetParam(1).length, 193u);

    // Garbage ending garbage: both go.
    Feed(Plain(Garbage(32728)));
    Feed(Plain(Garbage(50)));
    EXPECT_EQ(handler->PendingBuddyLength(), 0u);
    EXPECT_EQ(Forwarded().size(), 1u);
}

TEST_F(BuddyCommandTest, PendingDataNeverGrowsBeyondItsLimit)
{
    const CCommand full = Plain(Garbage(32728));
    const uint32_t fitting = Handler::kMaxPendingBuddyData / 32728;
    for (uint32_t i = 0; i < fitting; ++i)
        Feed(full);
    EXPECT_EQ(handler->PendingBuddyLength(), fitting * 32728u);
    Feed(full);
    EXPECT_EQ(handler->PendingBuddyLength(), 0u);
    EXPECT_EQ(Logged("bytes and more goes beyond 16777216 bytes. Discarding command"), 1);

    Feed(Plain(rdtest::WireForm(Typed(5))));
    EXPECT_EQ(Forwarded().size(), 1u);
}

TEST_F(BuddyCommandTest, EncryptedFormsAreToldApartByLengthAndDecrypted)
{
    // 113 to 128 plain bytes pad to 128: the session-key form of 132 bytes.
    const BCommand small = rdtest::BuddyOfWireLength(5, 120);
    const auto keyForm = rdtest::SessionKeyBuddyPieces(rdtest::WireForm(small), kSessionKey);
    ASSERT_EQ(keyForm.size(), 1u);
    ASSERT_EQ(keyForm[0].GetLength(), 132u);
    Feed(keyForm);

    // 118 to 234 plain bytes take two RSA blocks: 256 bytes.
    const BCommand twoBlocks = rdtest::BuddyOfWireLength(5, 200);
    const auto rsaForm = rdtest::RsaBuddyPieces(rdtest::WireForm(twoBlocks), rdtest::OwnKeyEncryptor());
    ASSERT_EQ(rsaForm.size(), 1u);
    ASSERT_EQ(rsaForm[0].GetLength(), 256u);
    Feed(rsaForm);

    const auto forwarded = Forwarded();
    ASSERT_EQ(forwarded.size(), 2u);
    EXPECT_EQ(forwarded[0].command.GetParam(1).length, 113u);
    EXPECT_EQ(forwarded[1].command.GetParam(1).length, 193u);
}

TEST_F(BuddyCommandTest, ADecryptionFailureDropsTheCommandWithItsLine)
{
    const BuddyBytes wire = rdtest::WireForm(rdtest::BuddyOfWireLength(5, 120));
    CCommand wrongChecksum = rdtest::SessionKeyBuddyPieces(wire, kSessionKey)[0];
    const uint32_t sent = rdhelper::ReadLittleEndian<uint32_t>(wrongChecksum.GetData()) ^ 1;
    rdhelper::WriteLittleEndian(wrongChecksum.GetData(), sent);
    BuddyBytes padded = wire;
    padded.resize(128, 0);
    const uint32_t computed = rdhelper::ComputeBlockChecksum(padded.data(), uint32_t(padded.size()));

    struct Case {
        const char* name;
        CCommand piece;
        std::string line;
    };
    const Case cases[] = {
        {"wrong checksum", wrongChecksum,
         "ReceivedCmdBuddy(): decrypt checksum error, dataChecksum = " + std::to_string(computed) +
             ", checksum = " + std::to_string(sent)},
        {"RSA blocks of garbage", CCommand(rdhelper::CMD_BUDDY_ENCRYPTED, Garbage(256).data(), 256),
         "ReceivedCmdBuddy(): decrypt CMD_BUDDY_ENCRYPTED failed!"},
        // Too short for a checksum, or cipher text that is no whole number of blocks.
        {"3 bytes", CCommand(rdhelper::CMD_BUDDY_ENCRYPTED, Garbage(3).data(), 3),
         "CMD_BUDDY_ENCRYPTED of 3 bytes is no checksum and whole cipher blocks"},
        {"4 and 15 bytes", CCommand(rdhelper::CMD_BUDDY_ENCRYPTED, Garbage(19).data(), 19),
         "CMD_BUDDY_ENCRYPTED of 19 bytes is no checksum and whole cipher blocks"},
    };
    for (const Case& test : cases) {
        Feed(test.piece);
        EXPECT_EQ(Logged(test.line), 1) << test.name;
    }

    // Without a session key the session-key form cannot be read at all.
    rdnetwork::SessionKeyInstance.Reset();
    Feed(rdtest::SessionKeyBuddyPieces(wire, kSessionKey));
    EXPECT_EQ(Logged("ReceivedCmdBuddy(): s_BuddySessionKey is NULL"), 1);
    EXPECT_TRUE(Forwarded().empty());
    EXPECT_EQ(handler->PendingBuddyLength(), 0u);
}

TEST_F(BuddyCommandTest, NothingDecryptedIsDumpedWhenItDoesNotRead)
{
    BuddyBytes secret(60, 0xff);
    std::fill(secret.begin() + 2, secret.end(), 0x5a);
    Feed(rdtest::SessionKeyBuddyPieces(secret, kSessionKey));
    ASSERT_EQ(Logged("ReceivedCmdBuddy() bcmd.Deserialize2(): Discarding command! First 1024 Bytes:"), 1);
    EXPECT_EQ(Logged("5a 5a"), 0);
    EXPECT_EQ(Logged("ff ff"), 0);
}

TEST_F(BuddyCommandTest, AnAnswerGoesToTheCallbackWaitingForItInsteadOfTheProcesses)
{
    auto& registry = rdclientbase::CTimedCallback::Global();
    std::vector<uint32_t> answered;
    registry.Add(1, 7,
                 std::make_shared<rdclientbase::CBCommandCallback>(
                     [&](const BCommand& answer, rdclientbase::ECallbackResult result) {
                         EXPECT_EQ(result, rdclientbase::CallbackAnswered);
                         answered.push_back(answer.GetParamU32(5).value);
                     },
                     0),
                 0);
    BCommand answer = Typed(8);
    answer.SetParamU32(BCommand::ParamRequestId, 7);

    Feed(Plain(rdtest::WireForm(answer)));
    EXPECT_EQ(answered, (std::vector<uint32_t>{0x5eed}));
    EXPECT_TRUE(Forwarded().empty());

    // Nobody waits under 7 any more: this one is forwarded.
    Feed(Plain(rdtest::WireForm(answer)));
    EXPECT_EQ(answered.size(), 1u);
    ASSERT_EQ(Forwarded().size(), 2u);
    EXPECT_EQ(Forwarded()[0].command.GetParamU32(BCommand::ParamRequestId).value, 7u);
}

TEST_F(BuddyCommandTest, APartnerPacketSealedForThisClientReachesTheGuiOpened)
{
    BCommand inner(72, 3);
    inner.SetParamU32(1, 41);
    inner.SetParamString(5, L"meeting m123-456-789");
    const std::vector<uint8_t> plain = rdtest::WireForm(inner);
    const auto packetOf = [](const std::vector<uint8_t>& payload, uint8_t marker) {
        BCommand packet(58);
        packet.SetParamU32(1, 555);
        packet.SetParamU32(2, 2);
        packet.SetParam(3, payload.data(), int32_t(payload.size()));
        packet.SetParamU8(6, marker);
        return packet;
    };
    std::vector<uint8_t> sealed(plain.size() * 3 / 2 + 128);
    std::copy(plain.begin(), plain.end(), sealed.begin());
    uint32_t length = uint32_t(plain.size());
    ASSERT_TRUE(rdtest::OwnKeyEncryptor().RSAEncrypt(sealed.data(), length, uint32_t(sealed.size())));
    sealed.resize(length);
    ASSERT_NE(sealed, plain);

    Feed(Plain(rdtest::WireForm(packetOf(sealed, 0x31))));
    Feed(Plain(rdtest::WireForm(packetOf(plain, 0x2E))));
    // Sealed for someone else, and bytes that are no cipher text at all.
    Feed(Plain(rdtest::WireForm(packetOf(std::vector<uint8_t>(128, 0x42), 0x31))));
    Feed(Plain(rdtest::WireForm(packetOf(plain, 0x31))));

    const auto forwarded = Forwarded();
    ASSERT_EQ(forwarded.size(), 2u);
    for (const auto& sent : forwarded) {
        const rdhelper::ByteArrayTuple payload = sent.command.GetParam(3);
        EXPECT_EQ(std::vector<uint8_t>(payload.data.get(), payload.data.get() + payload.length), plain);
        EXPECT_EQ(sent.command.GetParamU8(6).value, 0x2E);
        EXPECT_EQ(sent.command.GetParamU32(1).value, 555u);
        EXPECT_EQ(sent.processTypeMask, 2u);
    }
    EXPECT_EQ(Logged("sealed packet of client 555 cannot be opened with this client's key, dropped"), 2);
}

TEST_F(BuddyCommandTest, CommandsGoToTheGuiAndSomeAlsoToTheMonitoringService)
{
    // Process-type mask and no-queue flag.
    using Sent = std::pair<uint32_t, bool>;
    const Sent gui{2, false}, monitoring{16, true};
    const auto logRequest = [](uint32_t subCommand) {
        BCommand command(31);
        command.SetParamU32(7, subCommand);
        return command;
    };
    struct Case {
        const char* name;
        BCommand command;
        int session;
        std::vector<Sent> sent;
    };
    const Case cases[] = {
        {"type 8", Typed(8), kSession, {gui, monitoring}},
        {"type 33", Typed(33), kSession, {gui, monitoring}},
        {"type 2", Typed(2), kSession, {gui}},
        {"type 50", Typed(50), kSession, {}},
        {"router ping", Typed(35), kSession, {}},
        {"no user session", Typed(8), -1, {}},
        {"log sub-command 15", logRequest(15), kSession, {gui}},
        {"log sub-command 13", logRequest(13), kSession, {}},
        {"type 31 without sub-command", BCommand(31), kSession, {gui}},
    };
    for (const Case& test : cases) {
        const std::size_t before = Forwarded().size();
        Feed(Plain(rdtest::WireForm(test.command)), test.session);
        const auto all = Forwarded();
        std::vector<Sent> sent;
        for (std::size_t i = before; i < all.size(); ++i) {
            sent.push_back({all[i].processTypeMask, all[i].noQueue});
            EXPECT_EQ(all[i].session, test.session) << test.name;
            EXPECT_EQ(all[i].command.GetType(), test.command.GetType()) << test.name;
            EXPECT_EQ(all[i].command.GetParamU8(BCommand::ParamCommandClass).value, 3) << test.name;
        }
        EXPECT_EQ(sent, test.sent) << test.name;
    }

    // Without an IPC link (start-up, shut-down) nothing goes anywhere.
    rdnetwork::InterProcessNetworkInstance.Reset();
    Feed(Plain(rdtest::WireForm(Typed(8))));
    EXPECT_EQ(Logged("ReceivedCmdBuddy(): CC=0 CT=8"), 3);
}

TEST(InterProcessNetworkTest, SendingGivesARequestNumberOnlyWhenThereIsNone)
{
    rdnetwork::CInterProcessNetwork processes;
    BCommand fresh(8);
    EXPECT_FALSE(processes.SendBCommand(fresh, 2, 1, false));
    EXPECT_NE(fresh.GetParamU32(BCommand::ParamRequestId).value, 0u);
    BCommand numbered(8);
    numbered.SetParamU32(BCommand::ParamRequestId, 1234);
    processes.SendBCommand(numbered, 2, 1, true);
    EXPECT_EQ(numbered.GetParamU32(BCommand::ParamRequestId).value, 1234u);
}

// What reaches the router for the master: the records behind their routing prefix.
struct ToMaster {
    std::vector<uint8_t> prefix;
    BCommand record;
};

class BuddyToMasterTest : public BuddyCommandTest {
protected:
    BuddyToMasterTest()
    {
        settings->SetProperty(L"ClientID", int32_t(kOwnClientId), false, rdhelper::ChangedByLogic);
        rdasiolib::SetTransportSettings(settings);
        Rondelmark_ClientFunctions::CKeepAliveClient::SetInstance(client);
        client->PostStart();
        EXPECT_TRUE(rdtest::Eventually(
            [&] { return client->GetState() == rdasiolib::KeepAliveSessionState::Running; }));
    }
    ~BuddyToMasterTest() override
    {
        Rondelmark_ClientFunctions::CKeepAliveClient::ResetInstance();
        client->PostStop();
        rdtest::SettleStrand(client->GetStrand());
        client->Close();
        rdtest::SettleStrand(client->GetStrand());
        rdasiolib::SetTransportSettings(nullptr);
    }

    // Every record the client sent in CMD_BUDDY pieces but its router pings.
    std::vector<ToMaster> Records() const
    {
        std::vector<ToMaster> records;
        std::vector<uint8_t> prefix;
        BuddyBytes body;
        for (const auto& received : router.CommandsOf(rdhelper::CMD_BUDDY)) {
            const CCommand piece(received.type, reinterpret_cast<const uint8_t*>(received.payload.data()),
                                 uint32_t(received.payload.size()));
            if (rdtest::FakeRouter::PingIn(piece) || piece.GetLength() < rdhelper::CommandRoutingPrefix::Size)
                continue;
            if (body.empty())
                prefix.assign(piece.GetData(), piece.GetData() + rdhelper::CommandRoutingPrefix::Size);
            body.insert(body.end(), piece.GetData() + rdhelper::CommandRoutingPrefix::Size,
                        piece.GetData() + piece.GetLength());
            BCommand record;
            if (record.TryDeserialize(body.data(), int32_t(body.size())) > 0) {
                records.push_back({prefix, record});
                body.clear();
            }
        }
        return records;
    }
    std::vector<ToMaster> WaitForRecords(std::size_t count) const
    {
        EXPECT_TRUE(rdtest::Eventually([&] { return Records().size() >= count; }));
        return Records();
    }

    rdplatform::ScopedManualClock clock;
    std::shared_ptr<rdasiolib::AsioSettings> settings =
        std::make_shared<rdasiolib::AsioSettings>([] { return std::vector<std::wstring>{}; });
    rdtest::FakeRouter router;
    // Straight to the router, without a master login; the process-wide client while the test runs.
    std::shared_ptr<rdtest::LoopbackKeepAliveClient> client =
        std::make_shared<rdtest::LoopbackKeepAliveClient>(router.Port());
};

std::vector<uint8_t> Prefix(uint8_t kind, uint32_t first, uint32_t second)
{
    rdhelper::CommandRoutingPrefix prefix{kind, first, second};
    const auto bytes = prefix.ToBytes();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST_F(BuddyToMasterTest, RecordsForTheMasterLeaveOnTheKeepAliveSessionBehindTheirRoutingPrefix)
{
    BCommand numbered(27, 3);
    numbered.SetParamU32(BCommand::ParamRequestId, 1234);
    EXPECT_EQ(rdnetwork::CSendCommandToMaster::SendBCommandToMaster(numbered, kOwnClientId), 1234u);
    BCommand forSession(28, 3);
    const uint32_t given = rdnetwork::CSendCommandToMaster::SendBCommandToMaster(forSession, 555);
    EXPECT_NE(given, 0u);
    EXPECT_EQ(forSession.GetParamU32(BCommand::ParamRequestId).value, given);

    const auto records = WaitForRecords(2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].prefix, Prefix(0, kOwnClientId, 0));
    EXPECT_EQ(records[0].record.GetType(), 27);
    EXPECT_EQ(records[0].record.GetParamU32(BCommand::ParamRequestId).value, 1234u);
    // Sent for another ID: this machine's own goes along.
    EXPECT_EQ(records[1].prefix, Prefix(1, 555, kOwnClientId));
    EXPECT_EQ(records[1].record.GetParamU32(BCommand::ParamRequestId).value, given);
    EXPECT_EQ(Logged("CSendCommandToMaster::SendBCommandToMaster: CC=3 CT=27"), 1);
}

TEST_F(BuddyToMasterTest, WithoutBothIdsNothingIsSentOrNumbered)
{
    BCommand command(27, 3);
    EXPECT_EQ(rdnetwork::CSendCommandToMaster::SendBCommandToMaster(command, 0), 0u);
    EXPECT_EQ(Logged("SendBCommandToMaster: machine Halvorn ID = 123456789, session Halvorn ID = 0"), 1);
    rdhelper::SetClientIdForServer(nullptr, 0, L"");
    EXPECT_EQ(rdnetwork::CSendCommandToMaster::SendBCommandToMaster(command, kOwnClientId), 0u);
    EXPECT_EQ(Logged("SendBCommandToMaster: machine Halvorn ID = 0, session Halvorn ID = 123456789"), 1);
    EXPECT_FALSE(command.HasParam(BCommand::ParamRequestId));
}

// Offline: nothing to post the pieces to, but the caller still learns the number it would wait for.
TEST_F(BuddyCommandTest, WithoutAKeepAliveSessionARecordForTheMasterIsDroppedButNumbered)
{
    ASSERT_EQ(Rondelmark_ClientFunctions::CKeepAliveClient::GetInstance(), nullptr);
    BCommand command(27, 3);
    const uint32_t given = rdnetwork::CSendCommandToMaster::SendBCommandToMaster(command, kOwnClientId);
    EXPECT_NE(given, 0u);
    EXPECT_EQ(command.GetParamU32(BCommand::ParamRequestId).value, given);
}

TEST_F(BuddyToMasterTest, AnEncryptedLogRequestIsAnsweredToTheMasterWithTheCompressedLogFile)
{
    BCommand plainRequest(31);
    plainRequest.SetParamU32(7, 11);
    plainRequest.SetParamU32(3, 41);
    Feed(Plain(rdtest::WireForm(plainRequest)));
    EXPECT_EQ(Logged("ReceivedCmdBuddy(): log file request not encrypted, ignored"), 1);

    BCommand request(31);
    request.SetParamU32(7, 11);
    request.SetParamU32(3, 42);
    Feed(rdtest::SessionKeyBuddyPieces(rdtest::WireForm(request), kSessionKey));

    const auto records = WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    const BCommand& answer = records[0].record;
    EXPECT_EQ(records[0].prefix, Prefix(0, kOwnClientId, 0));
    EXPECT_EQ(answer.GetType(), 31);
    EXPECT_EQ(answer.GetParamU8(BCommand::ParamCommandClass).value, 3);
    EXPECT_EQ(answer.GetParamU32(7).value, 12u);
    EXPECT_EQ(answer.GetParamU32(3).value, kOwnClientId);
    EXPECT_EQ(answer.GetParamU32(4).length, 4u);
    EXPECT_EQ(answer.GetParamU32(4).value, 0u);
    EXPECT_EQ(answer.GetParamU32(6).value, 42u);
    EXPECT_FALSE(answer.HasParam(8));
    // The log file as it was when read: the start of what it holds now.
    const auto compressed = answer.GetParam(19);
    rdhelper::CStreamData inflater(rdhelper::CStreamData::ModeInflate, 0);
    ASSERT_TRUE(inflater.Append(compressed.data.get(), compressed.length, true));
    std::string logged(inflater.GetLength(), '\0');
    ASSERT_TRUE(inflater.Read(logged.data(), uint32_t(logged.size())));
    EXPECT_GT(logged.size(), 0u);
    EXPECT_EQ(log.Text().substr(0, logged.size()), logged);
    EXPECT_NE(logged.find("ReceivedCmdBuddy(): CC=0 CT=31"), std::string::npos);
    EXPECT_TRUE(Forwarded().empty());
}

TEST_F(BuddyToMasterTest, ALogFileThatCannotBeReadIsReportedInTheAnswer)
{
    // A logger that writes nowhere has no file to read.
    rdhelper::CLogging::Instance().ResetForTesting();
    BCommand request(31);
    request.SetParamU32(7, 11);
    EXPECT_TRUE(handler->HandleLogfileRequest(request));
    const auto records = WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].record.HasParam(19));
    EXPECT_EQ(records[0].record.GetParamString(8).value.rfind(L"failed: ", 0), 0u);
}

} // namespace
