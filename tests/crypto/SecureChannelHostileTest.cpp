// Hostile peers and routers against the secure channel.
#include "core/BCommand.h"
#include "core/CException.h"
#include "core/Logging.h"
#include "crypto/Certificate.h"
#include "crypto/CertificateCreator.h"
#include "crypto/CertificateValidator.h"
#include "crypto/CertificateValidityResult.h"
#include "crypto/CertificateVerifier.h"
#include "crypto/SecureNetworkCommands.h"
#include "crypto/SecureNetworkConnection.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/LogCapture.h"
#include "support/LoopbackSecureNetwork.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

namespace cmd = rdhelper::SecureNetworkCommands;
using rdencrypt::Certificate;
using rdencrypt::SecureNetwork;
using rdhelper::BCommand;
using rdtest::LoopbackLink;
using rdtest::LoopbackSecureNetwork;
using Connection = rdencrypt::SecureNetworkConnection;

class SecureChannelHostileTest : public testing::Test {
protected:
    ~SecureChannelHostileTest() override
    {
        Settle();
        SecureNetwork::ShutdownDelayedCalls();
        rdtest::DrainService(Service());
        SecureNetwork::ResetShutdownForTesting();
        for (const auto& front : fronts)
            front->Close();
        rdtest::DrainService(Service());
    }

    static boost::asio::io_context& Service() { return *rdhelper::CIOService::GetIOService(); }

    std::shared_ptr<LoopbackSecureNetwork> Machine(uint32_t id, std::vector<uint32_t> additional, int keyIndex)
    {
        fronts.push_back(LoopbackSecureNetwork::Create(link, id, std::move(additional), keyIndex));
        return fronts.back();
    }

    // Gives the machine this certificate, over its own key, with a genuine record for it.
    static void Present(LoopbackSecureNetwork& front, const Certificate& certificate)
    {
        front.SetCertificateData({certificate, front.Key()});
        front.SetRevocationCheckResult(rdtest::IssueValidityRecord(certificate));
    }

    void Settle() { ASSERT_TRUE(link->Settle()) << "the loopback link did not settle"; }

    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log{rdhelper::LogLevel::Verbose};
    std::shared_ptr<LoopbackLink> link = std::make_shared<LoopbackLink>();
    std::vector<std::shared_ptr<LoopbackSecureNetwork>> fronts;
};

// A machine certificate signed by the test root whose signed-field list leaves out the public key.
Certificate IssuedWithoutSignedKey(uint32_t halvornId, const std::shared_ptr<rdencrypt::CryptoKey>& key)
{
    rdencrypt::CertificateCreatorMachine creator(halvornId, {});
    const Certificate request = rdtest::Edited(creator.Create(false, key).certificate, [](BCommand& c) {
        rdtest::SetList(c, Certificate::ParamSignedFields, {1, 3, 4, 9});
    });
    return rdtest::RootAuthority(true).SignCertificate(request, creator.CreateValidator());
}

Certificate WithKey(const Certificate& certificate, const std::shared_ptr<rdencrypt::CryptoKey>& key)
{
    return rdtest::Edited(certificate, [&](BCommand& c) {
        c.SetParamByteBuffer(Certificate::ParamPublicKey, key->ExportEncryptionKey(), true);
    });
}

// Any certified machine that a router hands the hello to may answer it (the outer sender of the
// server hello is not signed): the client must refuse one that does not reach the ID it asked for.
TEST_F(SecureChannelHostileTest, ClientRefusesAServerWhoseCertificateDoesNotCoverTheIDItAskedFor)
{
    auto client = Machine(100, {}, 1);
    // Machine 300 takes the hello addressed to 200 (a router delivers it there) and answers as itself.
    auto hostile = Machine(300, {200}, 3);
    Present(*hostile, rdtest::IssueMachineCertificate(300, {}, hostile->Key()));
    link->SetTap([](uint32_t, uint32_t, BCommand& command, bool isAnswer) {
        if (isAnswer && command.GetType() == cmd::ServerHello)
            command.SetParamU32(cmd::ServerHelloParam::SenderID, 300);
        return true;
    });

    auto connection = client->Connect(200);
    Settle();

    const std::vector<uint32_t> reached = connection->GetReachableIDs();
    EXPECT_NE(connection->GetState(), Connection::StateEstablished)
        << "established with a peer that reaches only " << (reached.empty() ? 0 : reached.front());
    const auto taken = hostile->LastConnection();
    EXPECT_FALSE(taken && !connection->GetKeyMaterial().IsEmpty()
                 && taken->GetKeyMaterial() == connection->GetKeyMaterial())
        << "the client shares its connection key with machine 300";
}

// A certificate whose signed fields leave out the public key would verify with any key, so whoever
// held one of machine 100 would be machine 100: it is invalid.
TEST_F(SecureChannelHostileTest, CertificateWhoseKeyIsNotSignedIsRefused)
{
    const auto victimKey = rdtest::CachedRsaKey(1);
    const auto attackerKey = rdtest::CachedRsaKey(3);
    Certificate genuine;
    try {
        genuine = IssuedWithoutSignedKey(100, victimKey);
    } catch (const rdencrypt::CertificateException&) {
        SUCCEED() << "the root refuses to sign it";
        return;
    }
    const Certificate forged = WithKey(genuine, rdtest::PublicPart(attackerKey));
    const auto validator = std::make_shared<rdencrypt::CertificateValidatorMachine>(100, std::vector<uint32_t>{});
    EXPECT_FALSE(rdencrypt::CertificateVerifier::Verify(forged, rdtest::BuiltInRoot(true), validator))
        << "a certificate whose key anyone may replace verifies";

    // The handshake: the attacker's machine, with the forged certificate and the victim's (public)
    // validity record, is taken for machine 100 by server 200.
    auto attacker = Machine(100, {}, 3);
    auto server = Machine(200, {}, 2);
    Present(*attacker, forged);
    auto connection = attacker->Connect(200);
    Settle();
    EXPECT_NE(connection->GetState(), Connection::StateEstablished);
    ASSERT_TRUE(server->LastConnection());
    EXPECT_NE(server->LastConnection()->GetState(), Connection::StateEstablished)
        << "server 200 talks to the attacker as machine 100";
}

// The record's command type and class are not read, but nothing else the root signs reads as a record:
// certificates put a GUID where the record has its time, and the record's fields are all signed.
TEST_F(SecureChannelHostileTest, OnlyRecordsReadAsValidityRecordsWhateverTheirType)
{
    const Certificate root = rdtest::BuiltInRoot(true);
    const Certificate machine = rdtest::IssueMachineCertificate(100, {}, rdtest::CachedRsaKey(1));
    const auto now = rdtest::LoopbackNow();

    // Another type and class, same fields: passes, as records carry no meaning in their type.
    BCommand retyped = rdtest::ToCommand(rdtest::IssueValidityRecord(machine));
    BCommand other(uint8_t(99), uint8_t(0));
    for (uint8_t id : {1, 2, 3, 4, 5})
        other.SetParamBuffer(id, retyped.GetParam(id));
    EXPECT_TRUE(rdencrypt::CertificateValidityResult(rdtest::ToBytes(other)).Check(machine, root, now));

    // Certificates the root signed, offered as records.
    for (const Certificate& signedByRoot : {root, machine})
        for (const Certificate& subject : {root, machine})
            EXPECT_FALSE(
                rdencrypt::CertificateValidityResult(signedByRoot.Serialize()).Check(subject, root, now));
}

// Senders on several threads while the I/O thread answers and a reset lands midway: no race, and the
// packets that went before the reset arrived in order.
TEST_F(SecureChannelHostileTest, SendsFromManyThreadsRaceAResetCleanly)
{
    auto client = Machine(100, {}, 1);
    auto server = Machine(200, {}, 2);
    server->SetRecording(false);
    auto lastSerial = std::make_shared<std::atomic<int64_t>>(-1);
    auto outOfOrder = std::make_shared<std::atomic<int>>(0);
    server->SetDataHandler([=](const rdencrypt::SecureNetworkData& data) {
        const int64_t previous = lastSerial->exchange(data.serialNumber);
        if (previous >= 0 && uint32_t(data.serialNumber - uint32_t(previous)) != 1)
            ++*outOfOrder;
        data.ack->SetResult({}, rdrcmd::AckResult_Success);
    });
    auto connection = client->Connect(200);
    Settle();
    ASSERT_EQ(connection->GetState(), Connection::StateEstablished);

    auto calls = std::make_shared<std::atomic<int>>(0);
    std::atomic<int> queued{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                BCommand payload(uint8_t(42), uint8_t(77));
                payload.SetParamU32(1, uint32_t(t * 100 + i));
                if (connection->SendSecurePacket(200, cmd::PayloadType_BCommand, payload.Serialize(), client,
                                                 [calls](const boost::system::error_code&, const BCommand&) {
                                                     ++*calls;
                                                 }))
                    ++queued;
                if (t == 0 && i == 20)
                    connection->Reset();
            }
        });
    std::thread drainer([&] {
        while (!stop)
            rdtest::DrainService(Service());
    });
    for (auto& sender : senders)
        sender.join();
    stop = true;
    drainer.join();
    Settle();
    EXPECT_EQ(connection->GetState(), Connection::StateNotConnected);
    EXPECT_GE(queued.load(), 21);
    // Equal once the sends that a reset drops report it (see the disabled test below).
    EXPECT_LE(calls->load(), queued.load());
    EXPECT_EQ(outOfOrder->load(), 0);
}

// A send that SendSecurePacket accepted but that still waits in the send queue when the connection
// resets must still report to its caller.
TEST_F(SecureChannelHostileTest, SendDroppedByAResetStillReportsToItsCaller)
{
    link = std::make_shared<LoopbackLink>(true);
    auto client = Machine(100, {}, 1);
    auto server = Machine(200, {}, 2);
    auto connection = client->Connect(200);
    ASSERT_EQ(connection->GetState(), Connection::StateEstablished);
    const auto payload = BCommand(uint8_t(42), uint8_t(77)).Serialize();

    auto resets = std::make_shared<int>(0);
    connection->SetStateCallback([resets](const std::shared_ptr<Connection>& c) {
        *resets += c->GetState() == Connection::StateNotConnected;
    });
    auto second = std::make_shared<std::optional<boost::system::error_code>>();
    bool queuedSecond = false;
    // The first packet reaches the server while the client drains its queue: a second send queued
    // now waits behind the drainer, and the reset comes before the drainer gets to it.
    server->SetDataHandler([&](const rdencrypt::SecureNetworkData& data) {
        if (!queuedSecond) {
            queuedSecond = connection->SendSecurePacket(
                200, cmd::PayloadType_BCommand, payload, client,
                [second](const boost::system::error_code& error, const BCommand&) { *second = error; });
            connection->Reset();
        }
        data.ack->SetResult({}, rdrcmd::AckResult_Success);
    });
    auto first = std::make_shared<bool>(false);
    ASSERT_TRUE(connection->SendSecurePacket(
        200, cmd::PayloadType_BCommand, payload, client,
        [first](const boost::system::error_code&, const BCommand&) { *first = true; }));
    ASSERT_TRUE(queuedSecond);
    EXPECT_TRUE(*first);
    ASSERT_TRUE(second->has_value()) << "an accepted send vanished without a callback";
    EXPECT_EQ(**second, rdencrypt::MakeSecureNetworkErrorCode(rdencrypt::SecureNetworkError_ConnectionReset));
    // Reporting the dropped send does not reset the connection a second time.
    EXPECT_EQ(*resets, 1);
}

// A handler that answers after its connection is gone (reset and dropped by its owner, as the map
// does with idle or replaced connections): its answer must never cross the router in clear.
TEST_F(SecureChannelHostileTest, AnswerAfterTheConnectionIsGoneNeverLeavesInTheClear)
{
    auto client = Machine(100, {}, 1);
    auto server = Machine(200, {}, 2);
    // No pending time-out keeps the server's connection alive.
    server->DropDelayedCalls();
    std::shared_ptr<rdhelper::CRCmdAck> held;
    server->SetDataHandler([&](const rdencrypt::SecureNetworkData& data) { held = data.ack; });
    auto connection = client->Connect(200);
    Settle();
    ASSERT_EQ(connection->GetState(), Connection::StateEstablished);
    std::weak_ptr<Connection> incoming = server->LastConnection();

    auto clear = std::make_shared<std::vector<uint8_t>>();
    link->SetTap([clear](uint32_t, uint32_t, BCommand& command, bool isAnswer) {
        if (isAnswer && command.GetType() != cmd::SecurePacket && command.GetType() != cmd::SecureNetworkError)
            clear->push_back(command.GetType());
        return true;
    });
    const auto payload = BCommand(uint8_t(42), uint8_t(77)).Serialize();
    ASSERT_TRUE(connection->SendSecurePacket(200, cmd::PayloadType_BCommand, payload, client, {}));
    Settle();
    ASSERT_TRUE(held);
    server->Close();
    ASSERT_TRUE(incoming.expired());

    BCommand secret(uint8_t(43), uint8_t(77));
    secret.SetParamByteString(1, "answer meant for the peer alone");
    held->SetResult(secret.Serialize(), rdrcmd::AckResult_Success);
    held.reset();
    Settle();
    EXPECT_TRUE(clear->empty()) << "an answer of type " << int(clear->front()) << " crossed the router unencrypted";
}

// Handshake messages of an earlier session between the same two machines, replayed by a router into
// a new one: the signed transcript binds both randoms, so neither side completes.
TEST_F(SecureChannelHostileTest, HandshakeMessagesOfAnEarlierSessionDoNotCompleteANewOne)
{
    auto client = Machine(100, {}, 1);
    auto server = Machine(200, {}, 2);
    auto recorded = std::make_shared<std::map<uint8_t, BCommand>>();
    link->SetTap([recorded](uint32_t, uint32_t, BCommand& command, bool) {
        recorded->emplace(command.GetType(), command);
        return true;
    });
    client->Connect(200);
    Settle();
    ASSERT_EQ(client->LastConnection()->GetState(), Connection::StateEstablished);
    ASSERT_EQ(recorded->count(cmd::ServerHello) + recorded->count(cmd::ClientHandshake), 2u);

    for (const uint8_t replayed : {cmd::ServerHello, cmd::ClientHandshake}) {
        SCOPED_TRACE(int(replayed));
        link->SetTap([=](uint32_t, uint32_t, BCommand& command, bool) {
            if (command.GetType() != replayed)
                return true;
            // The old message, steered to the server's new connection.
            const uint8_t numberParam = replayed == cmd::ServerHello
                ? cmd::ServerHelloParam::ServerConnectionNumber
                : cmd::ClientHandshakeParam::ServerConnectionNumber;
            const uint32_t number = command.GetParamU32(numberParam).value;
            command = recorded->at(replayed);
            command.SetParamU32(numberParam, number);
            return true;
        });
        const size_t mark = log.Text().size();
        auto connection = client->Connect(200);
        Settle();
        EXPECT_NE(connection->GetState(), Connection::StateEstablished);
        EXPECT_NE(server->LastConnection()->GetState(), Connection::StateEstablished);
        // Refused by the transcript check, not by some earlier accident of the replay.
        EXPECT_NE(log.Text().find("Handle_ClientHandshake: Hello Hashes check failed", mark), std::string::npos);
    }
}

} // namespace
