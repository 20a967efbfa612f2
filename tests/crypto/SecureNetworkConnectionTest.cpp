/*
 * Drives a secure connection between two in-process machines over a loopback link and checks its
 * handshake, sealed packets, serial window, resets, time-outs and snapshots. The fixture builds a
 * client and a server front, and a tap on the link reads, changes or holds back messages as they
 * cross. A test starts something, calls Settle so that the messages run their course, and then
 * compares states, delivered commands, notices and log text. Time moves through Advance, which
 * turns a manual clock. Fresh replaces the link and both machines, so taps and data handlers have
 * to be set after it.
 */
#include "crypto/SecureNetworkConnection.h"

#include "core/BCommand.h"
#include "core/CRCmdAck.h"
#include "core/Logging.h"
#include "core/RecurringTimer.h"
#include "crypto/CipherFactory.h"
#include "crypto/CipherStoredData.h"
#include "crypto/SecureNetworkCommands.h"
#include "crypto/SecureNetworkConnectionMap.h"
#include "crypto/SecureNetworkData.h"
#include "crypto/SecureNetworkErrorCategory.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/LogCapture.h"
#include "support/LoopbackSecureNetwork.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace cmd = rdhelper::SecureNetworkCommands;
using rdencrypt::SecureNetwork;
using rdencrypt::SecureNetworkData;
using rdhelper::BCommand;
using rdhelper::ByteBuffer;
using rdtest::LoopbackLink;
using rdtest::LoopbackSecureNetwork;
using Connection = rdencrypt::SecureNetworkConnection;
using Edit = std::function<void(BCommand&)>;

// Several expectations spell these IDs out, in lists such as {200, 201, 202} and in log text such
// as "remoteID: 200", so a change here has to be carried through to them.
constexpr uint32_t kClientID = 100;
constexpr uint32_t kServerID = 200;

// The value goes into parameter 1, where AnswerWithSuccessor looks for the number it raises.
BCommand Payload(uint8_t type, uint32_t value)
{
    BCommand command(type, 77);
    command.SetParamU32(1, value);
    return command;
}

// The outcome of one send, as its callback saw it.
struct Outcome {
    // A default error code reads as success, so this flag is what tells a good answer from a
    // callback that has not run.
    bool called = false;
    boost::system::error_code error;
    BCommand answer;
};

// The callback shares ownership of the outcome, so an answer that arrives after the sending
// function has returned still has somewhere to go.
SecureNetwork::ResponseCallback Into(std::shared_ptr<Outcome> outcome)
{
    return [outcome](const boost::system::error_code& error, const BCommand& answer) {
        outcome->called = true;
        outcome->error = error;
        outcome->answer = answer;
    };
}

// Flips bits in the middle of the value, where records keep their signature.
void Corrupt(BCommand& command, uint8_t id)
{
    // One byte is enough: an XOR with a non-zero mask changes the byte whatever it held, and the
    // length stays as it was. For a value of 256 bytes the byte at index 128 changes. An empty
    // parameter has no byte to flip, so it gets a value of one byte instead, which also makes it
    // differ from what was sent.
    ByteBuffer bytes = command.GetParamByteBuffer(id);
    if (bytes.IsEmpty()) {
        command.SetParamU8(id, 1);
        return;
    }
    bytes.GetData()[bytes.GetLength() / 2] ^= 0x5a;
    command.SetParamByteBuffer(id, bytes, true);
}

void SetU32List(BCommand& command, uint8_t id, const std::vector<uint32_t>& values)
{
    // The length is given in bytes, four for each value, so {1, 3} becomes a parameter of 8 bytes
    // in the machine's own byte order.
    command.SetParam(id, values.data(), int32_t(values.size() * 4));
}

// A message sealed for `recipient` (RSA-wrapped message key in `keyParam`, ciphertext in
// `messageParam`), opened, changed and sealed again, under the cipher `resealCipher`.
void EditSealed(BCommand& outer, uint8_t messageParam, uint8_t keyParam, uint32_t cipher,
                const std::shared_ptr<rdencrypt::CryptoKey>& recipient, const Edit& edit, uint32_t resealCipher = 0)
{
    // Opening needs the recipient's private key, which a real link would not have; the tests take
    // it from the machine itself. With resealCipher left at 0 the message key is kept, so the
    // wrapped key in keyParam still fits and only the ciphertext is replaced. An edit that merely
    // reads turns this into a way to look inside a message.
    auto factory = rdencrypt::CreateCipherFactory(cipher);
    const ByteBuffer packedKey = rdencrypt::CipherRSA(recipient).Decrypt(outer.GetParamByteBuffer(keyParam));
    auto key = factory->CreateKey(packedKey);
    BCommand inner = rdtest::ToCommand(factory->CreateCipher(key)->Decrypt(outer.GetParamByteBuffer(messageParam)));
    edit(inner);
    // A key belongs to the cipher that made it, so a change of cipher needs a new random key. It
    // is wrapped for the recipient's public part, and the recipient can then open the resealed
    // message as it would a genuine one.
    if (resealCipher != 0) {
        factory = rdencrypt::CreateCipherFactory(resealCipher);
        key = factory->CreateRandomKey();
        outer.SetParamByteBuffer(
            keyParam, rdencrypt::CipherRSA(rdtest::PublicPart(recipient)).Encrypt(key->ExportFullKey()), true);
    }
    outer.SetParamByteBuffer(messageParam, factory->CreateCipher(key)->Encrypt(rdtest::ToBytes(inner)), true);
}

// Secure packets under a connection's key material, as a peer would build them.
ByteBuffer SealBody(const ByteBuffer& keyMaterial, const BCommand& body,
                    uint32_t cipher = rdencrypt::CipherIdentifierAESGCM)
{
    // The key is derived from the connection's shared key material, so a body sealed here opens at
    // either end. The default is AES-GCM, the cipher that an unedited handshake settles on;
    // OpenBody assumes the same one and does not suit a connection that chose another.
    auto factory = rdencrypt::CreateCipherFactory(cipher);
    return factory->CreateCipher(factory->CreateKeyFromRandomData(keyMaterial))->Encrypt(rdtest::ToBytes(body));
}

BCommand OpenBody(const ByteBuffer& keyMaterial, const ByteBuffer& sealed)
{
    auto factory = rdencrypt::CreateCipherFactory(rdencrypt::CipherIdentifierAESGCM);
    return rdtest::ToCommand(factory->CreateCipher(factory->CreateKeyFromRandomData(keyMaterial))->Decrypt(sealed));
}

// The connection number has to be the receiver's own, which is why callers pass
// incoming->GetConnectionNumber(). The sender ID stands both in the open packet and in the sealed
// body. With no payload the parameter is left out altogether, although the payload type still says
// BCommand.
BCommand Packet(const ByteBuffer& keyMaterial, uint32_t connectionNumber, uint32_t serial,
                const std::optional<BCommand>& payload, uint32_t destination = kServerID)
{
    namespace b = cmd::SecurePacketBodyParam;
    BCommand body(cmd::SecurePacketBody, BCommand::ClassSecureNetwork);
    body.SetParamU32(b::SenderID, kClientID);
    body.SetParamU32(b::DestinationID, destination);
    body.SetParamU32(b::Serial, serial);
    body.SetParamU32(b::PayloadType, cmd::PayloadType_BCommand);
    if (payload)
        body.SetParamByteBuffer(b::Payload, rdtest::ToBytes(*payload), true);
    BCommand packet(cmd::SecurePacket, BCommand::ClassSecureNetwork);
    packet.SetParamU32(cmd::SecurePacketParam::SenderID, kClientID);
    packet.SetParamU32(cmd::SecurePacketParam::ConnectionNumber, connectionNumber);
    packet.SetParamByteBuffer(cmd::SecurePacketParam::Body, SealBody(keyMaterial, body), true);
    return packet;
}

// An acknowledgement whose content the test reads once it has been sent.
struct CapturedAck {
    // The optional keeps two cases apart: it is empty while nothing has been acknowledged, and
    // holds an empty command once an acknowledgement without content was sent.
    std::shared_ptr<rdhelper::CRCmdAck> ack;
    std::shared_ptr<std::optional<BCommand>> answer = std::make_shared<std::optional<BCommand>>();

    CapturedAck()
    {
        // The callback holds its own reference to the answer, so CapturedAck().ack stays usable
        // after the temporary around it is gone. Creating the acknowledgement in the constructor's
        // body matters too: answer is declared after ack, and would not be constructed yet if ack
        // were made in an initializer.
        ack = rdhelper::CRCmdAck::Create([answer = answer](rdhelper::CRCmdAck::TContent& content) {
            *answer = content.payloadLength ? rdhelper::BCommand::FromBuffer({content.payloadLength, content.payload})
                                            : BCommand();
        });
    }
};

class SecureNetworkConnectionTest : public testing::Test {
protected:
    // The members are initialised before this body runs, so the manual clock and the log capture
    // are already in place when the first two machines are built.
    SecureNetworkConnectionTest() { Fresh(); }
    ~SecureNetworkConnectionTest() override
    {
        // Messages still on the link are carried to their end before anything is shut down.
        Settle();
        // Pending time-outs run now, while the fronts still exist.
        SecureNetwork::ShutdownDelayedCalls();
        rdtest::DrainService(Service());
        // The shutdown is a static call and so reaches beyond this fixture; without this line it
        // would still be in force when the next test starts.
        SecureNetwork::ResetShutdownForTesting();
        client->Close();
        server->Close();
        // Closing the fronts can leave handlers queued on the shared service, so it is drained a
        // second time while the fixture's members are still alive.
        rdtest::DrainService(Service());
    }

    // The service is reached through a static call and outlives the fixture, so work left on it
    // would run during a later test.
    static boost::asio::io_context& Service() { return *rdhelper::CIOService::GetIOService(); }

    // Two new machines: the client 100 (also 101), the server 200 (also 201 and 202).
    void Fresh()
    {
        // The constructor's call finds no machines yet. Later calls first let the old pair finish,
        // so that its messages do not run on beside the new one.
        if (client) {
            Settle();
            client->Close();
            server->Close();
        }
        // The captured log keeps growing; only the mark moves. Taking it after the old machines
        // were closed keeps their last messages out of what Logged finds, and taking it before the
        // new ones are created keeps theirs in.
        logMark = log.Text().size();
        link = std::make_shared<LoopbackLink>();
        client = LoopbackSecureNetwork::Create(link, kClientID, {101}, 1);
        server = LoopbackSecureNetwork::Create(link, kServerID, {201, 202}, 2);
    }

    // ASSERT_TRUE leaves only this function. The test is marked as failed, but its caller goes on,
    // so later lines cannot take it for granted that the link is quiet.
    void Settle() { ASSERT_TRUE(link->Settle()) << "the loopback link did not settle"; }

    void Advance(uint64_t milliseconds)
    {
        // The order matters: the clock has to move before a timer counts as due, and the messages
        // that a timer sends are carried by the Settle at the end. A test can therefore compare
        // states right after the call.
        clock.Advance(milliseconds);
        rdtest::RunDueTimers(Service());
        Settle();
    }

    // Changes the first message of the type that crosses the link (commands or answers).
    void TapOnce(uint8_t type, bool isAnswer, Edit edit)
    {
        // The flag lives on the heap because the tap captures by value and may be copied; a plain
        // bool would be fixed inside the lambda. It lets a second message of the same type pass
        // unchanged, so a test can go on to show that the connection still works.
        auto done = std::make_shared<bool>(false);
        link->SetTap([=](uint32_t, uint32_t, BCommand& command, bool answer) {
            if (*done || answer != isAnswer || command.GetType() != type)
                return true;
            *done = true;
            // The type was compared before the edit, so an edit may change the type itself, as the
            // "not a server hello" case does.
            edit(command);
            return true;
        });
    }

    // The client's connection to the server, after the handshake has run its course.
    std::shared_ptr<Connection> Connect()
    {
        // The connection is returned whether the handshake succeeded or was refused. Callers check
        // the state themselves.
        auto connection = client->Connect(kServerID);
        Settle();
        return connection;
    }
    // This is the server's latest connection, so a test that means to keep an earlier one has to
    // hold on to it before connecting again.
    std::shared_ptr<Connection> Incoming() { return server->LastConnection(); }

    // Re-signs a message with the key of the machine that sent it.
    static Edit Resigned(const std::shared_ptr<rdencrypt::CryptoKey>& key, uint8_t listParam, uint8_t signatureParam,
                         Edit edit)
    {
        // The edit comes first and the signature last, so the signature fits the changed fields
        // and a changed list of signed fields is the one that gets used. A message altered this
        // way passes the signature check and is refused, if at all, for the altered field.
        return [=](BCommand& command) {
            edit(command);
            rdtest::SignRaw(command, key, listParam, signatureParam);
        };
    }

    // Whether the front received a secure network error that asks for a reset with this code.
    static bool ReceivedReset(LoopbackSecureNetwork& front, uint32_t code)
    {
        // Type, reset flag and code have to match together: a notice with the flag at 0 reports an
        // error but does not count as a reset. The list belongs to the front, so machines made by
        // Fresh start with none.
        for (const BCommand& command : front.Received()) {
            if (command.GetType() == cmd::SecureNetworkError
                && command.GetParamU8(cmd::ErrorParam::ResetFlag).value == 1
                && command.GetParamU32(cmd::ErrorParam::ErrorCode).value == code)
                return true;
        }
        return false;
    }
    // Whether the text was logged since the last Fresh.
    bool Logged(const std::string& text) const { return log.Text().find(text, logMark) != std::string::npos; }

    std::shared_ptr<Outcome> Send(Connection& connection, uint32_t destination, const BCommand& payload,
                                  LoopbackSecureNetwork& from)
    {
        auto outcome = std::make_shared<Outcome>();
        const bool queued = connection.SendSecurePacket(destination, cmd::PayloadType_BCommand, payload.Serialize(),
                                                        from.shared_from_this(), Into(outcome));
        // EXPECT is used since ASSERT cannot leave a function that returns a value. If the packet
        // was refused, the outcome comes back with called still false.
        EXPECT_TRUE(queued);
        Settle();
        return outcome;
    }

    // Sends one message over the established connection; returns the serial the server accepted.
    uint32_t ExchangeOne(const std::shared_ptr<Connection>& connection)
    {
        // Stays 0 if no packet crosses, in which case the expectation on the answer has failed as
        // well.
        auto serial = std::make_shared<uint32_t>(0);
        // The serial is not visible from outside, so the tap opens the sealed body with the
        // connection's key material while the request crosses. Answers carry a serial too and are
        // passed over.
        link->SetTap([=](uint32_t, uint32_t, BCommand& command, bool answer) {
            if (!answer && command.GetType() == cmd::SecurePacket)
                *serial
                    = OpenBody(connection->GetKeyMaterial(), command.GetParamByteBuffer(cmd::SecurePacketParam::Body))
                          .GetParamU32(cmd::SecurePacketBodyParam::Serial)
                          .value;
            return true;
        });
        // This handler stays on the server after the function returns, so a test that wants
        // another one has to set it afterwards.
        AnswerWithSuccessor(*server);
        EXPECT_FALSE(Send(*connection, kServerID, Payload(42, 1), *client)->error);
        // The tap holds a reference to the connection and opens packets with its key. Taking it
        // off keeps it away from the packets a test sends later.
        link->SetTap(nullptr);
        return *serial;
    }

    // The server answers every message with its value plus one.
    void AnswerWithSuccessor(LoopbackSecureNetwork& front)
    {
        // The answer depends on the request, so a test can tell that it belongs to what was sent:
        // 7 sent as type 42 comes back as 8 in type 43.
        front.SetDataHandler([](const SecureNetworkData& data) {
            data.ack->SetResult(Payload(43, data.command.GetParamU32(1).value + 1).Serialize(),
                                rdrcmd::AckResult_Success);
        });
    }

    // Declared first, so it is set up before the other members and destroyed after them; they do
    // not see the real clock in between.
    rdplatform::ScopedManualClock clock;
    // The level is the most talkative one because the tests recognise the reason for a refusal by
    // its log text.
    rdtest::LogCapture log{rdhelper::LogLevel::Verbose};
    // An offset into the captured text, from which Logged starts its search.
    size_t logMark = 0;
    std::shared_ptr<LoopbackLink> link;
    std::shared_ptr<LoopbackSecureNetwork> client;
    std::shared_ptr<LoopbackSecureNetwork> server;
};

TEST_F(SecureNetworkConnectionTest, EstablishesAndCarriesPayloadsAndAnswersBothWays)
{
    auto connection = Connect();
    auto incoming = Incoming();
    ASSERT_EQ(connection->GetState(), Connection::StateEstablished);
    ASSERT_EQ(incoming->GetState(), Connection::StateEstablished);
    EXPECT_TRUE(incoming->IsIncoming());
    EXPECT_FALSE(connection->IsIncoming());
    // The comparison includes the order: the machine's main ID comes first and its further IDs
    // follow.
    EXPECT_EQ(connection->GetReachableIDs(), (std::vector<uint32_t>{200, 201, 202}));
    EXPECT_EQ(incoming->GetReachableIDs(), (std::vector<uint32_t>{100, 101}));
    // SHA-512 was chosen: both sides hold the same 64 bytes.
    EXPECT_EQ(connection->GetKeyMaterial().GetLength(), 64u);
    EXPECT_EQ(connection->GetKeyMaterial(), incoming->GetKeyMaterial());
    EXPECT_NE(connection->Describe().find(L"remoteID: 200"), std::wstring::npos);

    AnswerWithSuccessor(*server);
    // 202 is one of the server's further IDs. One connection serves them together, and the handler
    // still learns which of them was addressed.
    for (uint32_t destination : {kServerID, 202u}) {
        auto outcome = Send(*connection, destination, Payload(42, 7), *client);
        ASSERT_TRUE(outcome->called);
        EXPECT_FALSE(outcome->error) << outcome->error.message();
        EXPECT_EQ(outcome->answer.GetType(), 43);
        EXPECT_EQ(outcome->answer.GetParamU32(1).value, 8u);
        // Calling back() on an empty container is undefined, so the test has to stop here if
        // nothing was delivered.
        ASSERT_FALSE(server->Delivered().empty());
        const SecureNetworkData delivered = server->Delivered().back();
        EXPECT_EQ(delivered.senderID, kClientID);
        EXPECT_EQ(delivered.destinationID, destination);
        EXPECT_EQ(delivered.command.GetType(), 42);
    }
    // Only reachable IDs of an established connection take packets.
    EXPECT_FALSE(connection->SendSecurePacket(300, cmd::PayloadType_BCommand, Payload(42, 7).Serialize(), client, {}));

    // The other way, answered with no content: success and an empty command.
    client->SetDataHandler([](const SecureNetworkData& data) { data.ack->SetResult({}, rdrcmd::AckResult_Success); });
    // The server sends over the connection that it accepted, to the client's further ID, so
    // requests do not depend on who opened the connection.
    auto outcome = Send(*incoming, 101, Payload(44, 1), *server);
    // An outcome whose callback never ran also shows no error and a command of type 0, so without
    // this check the next expectations would pass on silence.
    ASSERT_TRUE(outcome->called);
    EXPECT_FALSE(outcome->error) << outcome->error.message();
    EXPECT_EQ(outcome->answer.GetType(), 0);
    EXPECT_EQ(client->Delivered().back().command.GetType(), 44);
    EXPECT_EQ(connection->GetState(), Connection::StateEstablished);
}

// The server's choice follows its own preference; a hello changed on the way is then caught by the
// transcript that both sides sign, so an offer cannot be narrowed unnoticed.
TEST_F(SecureNetworkConnectionTest, ServerChoosesByItsOwnPreferenceAndTheTranscriptGuardsTheOffer)
{
    namespace h = cmd::ClientHelloParam;
    namespace s = cmd::SignedServerHelloParam;
    struct Case {
        const char* name;
        // Empty means that the hello crosses unchanged, which is the one case here that ends
        // established.
        Edit offer;
        uint32_t cipher;
        // Counted in bytes and set by the chosen hash: 64 for SHA-512 and 32 for SHA-256.
        uint32_t keyMaterialLength;
        // The version the server answers with is the lower of the two sides' versions: an offer of
        // 5 gives 1, an offer of 0 gives 0, and a missing version counts as 0.
        uint32_t version;
    };
    const std::vector<Case> cases = {
        {"as offered", nullptr, 3, 64, 1},
        {"CCM only", [](BCommand& c) { SetU32List(c, h::Ciphers, {2}); }, 2, 64, 1},
        {"EAX before GCM",
         [](BCommand& c) {
             // The client names 1 first, yet 3 is expected, so the order of the client's list does
             // not decide.
             SetU32List(c, h::Ciphers, {1, 3});
         },
         3, 64, 1},
        {"SHA-256 only", [](BCommand& c) { SetU32List(c, h::Hashes, {1}); }, 3, 32, 1},
        {"version 5", [](BCommand& c) { c.SetParamU32(h::Version, 5); }, 3, 64, 1},
        {"version 0", [](BCommand& c) { c.SetParamU32(h::Version, 0); }, 3, 64, 0},
        {"no version", [](BCommand& c) { c.SetEmptyParam(h::Version); }, 3, 64, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Fresh();
        // First is the cipher named in the open part of the server hello, second the version
        // inside its sealed part.
        auto seen = std::make_shared<std::pair<uint32_t, uint32_t>>();
        // Fetched after Fresh, so that it is the key of the machine that takes part in this case.
        auto clientKey = client->Key();
        // The tap works on both hellos. It changes the offer on its way to the server and signs it
        // again, so the server accepts it; on the way back it looks at the server's choice before
        // the handshake breaks off.
        link->SetTap([=](uint32_t, uint32_t, BCommand& command, bool answer) {
            if (!answer && command.GetType() == cmd::ClientHello && test.offer)
                Resigned(clientKey, h::SignedFields, h::Signature, test.offer)(command);
            if (answer && command.GetType() == cmd::ServerHello) {
                const uint32_t cipher = command.GetParamU32(cmd::ServerHelloParam::Cipher).value;
                seen->first = cipher;
                // The edit only reads, but the answer is still encrypted anew under its old key.
                // The "as offered" case passes through here as well and has to end established, so
                // this look inside does not disturb the handshake.
                EditSealed(command, cmd::ServerHelloParam::EncryptedMessage, cmd::ServerHelloParam::EncryptedKey,
                           cipher, clientKey,
                           [&](BCommand& inner) { seen->second = inner.GetParamU32(s::Version).value; });
            }
            return true;
        });
        auto connection = Connect();
        // The choice is checked even where the connection ends in a reset, because the server
        // answers a narrowed hello normally and the mismatch shows one message later.
        EXPECT_EQ(seen->first, test.cipher);
        EXPECT_EQ(seen->second, test.version);
        // Key material outlives the reset.
        EXPECT_EQ(connection->GetKeyMaterial().GetLength(), test.keyMaterialLength);
        if (!test.offer) {
            EXPECT_EQ(connection->GetState(), Connection::StateEstablished);
            EXPECT_EQ(connection->GetKeyMaterial(), Incoming()->GetKeyMaterial());
        } else {
            // The server finds the difference when the client handshake arrives: the digest in it
            // covers the hello as the client sent it, while the server received the changed one.
            EXPECT_EQ(Incoming()->GetState(), Connection::StateNotConnected);
            EXPECT_TRUE(Logged("Handle_ClientHandshake: Hello Hashes check failed"));
        }
    }
}

TEST_F(SecureNetworkConnectionTest, ReachableIDsAreThoseOfTheCertificateNarrowedByTheSignedList)
{
    // The client claims 100 and 101, but its certificate covers 100 only.
    const rdencrypt::Certificate narrow = rdtest::IssueMachineCertificate(kClientID, {}, client->Key());
    client->SetCertificateData({narrow, client->Key()});
    // The validity record has to be issued for the new certificate. The old one would belong to
    // another certificate, and the server refuses a hello with such a record.
    client->SetRevocationCheckResult(rdtest::IssueValidityRecord(narrow));
    auto connection = Connect();
    EXPECT_EQ(connection->GetState(), Connection::StateEstablished);
    // 101 is in the client's claim but not in the certificate, so it is dropped and the connection
    // goes on with what is left. A claim that is too wide is no reason to refuse the hello.
    EXPECT_EQ(Incoming()->GetReachableIDs(), (std::vector<uint32_t>{100}));
    EXPECT_TRUE(Logged("Dropping requested reachable 101 as it is not in the Certificate"));

    // Without the list signed (here the handshake is held back, as the changed hello would fail
    // the transcript), the certificate's IDs stand.
    Fresh();
    namespace h = cmd::ClientHelloParam;
    auto clientKey = client->Key();
    link->SetTap([=](uint32_t, uint32_t, BCommand& command, bool answer) {
        if (!answer && command.GetType() == cmd::ClientHello)
            Resigned(clientKey, h::SignedFields, h::Signature, [](BCommand& c) {
                // The list leaves out 12, which the complete lists in the client hello tamper
                // cases contain. The signature is therefore good but does not vouch for the
                // reachable IDs.
                rdtest::SetList(c, h::SignedFields, {1, 2, 3, 4, 5, 6, 7, 9, 8, 10});
                SetU32List(c, h::ReachableIDs, {100});
            })(command);
        // Returning false keeps the message from arriving, while answers and other commands pass.
        return answer || command.GetType() != cmd::ClientHandshake;
    });
    Connect();
    EXPECT_EQ(Incoming()->GetState(), Connection::StateServerHelloSent);
    // Had the unsigned list counted, the result would be {100}. Both IDs show that the server set
    // it aside and went by the certificate.
    EXPECT_EQ(Incoming()->GetReachableIDs(), (std::vector<uint32_t>{100, 101}));
}

// Every refused handshake message ends both sides' attempt: the refusing side resets and tells
// the peer with a secure network error that asks for a reset with "Connection reset".
class HandshakeTamperTest : public SecureNetworkConnectionTest {
protected:
    // One changed message: what is done to it, and the traces that its refusal has to leave.
    struct Case {
        std::string name;
        Edit edit;
        // A part of the log text is enough, but it has to match exactly, with its spaces and
        // punctuation.
        std::string logged;
        // The notice goes to the ID of the certificate that came with the message.
        bool peerNotified = true;
    };

    // The type and isAnswer pick the message that gets changed, and clientRefuses says which side
    // has to reject it. That side must have reset, and the opposite front must have received the
    // notice. One handshake is run for each case.
    void Expect(uint8_t type, bool isAnswer, bool clientRefuses, const std::vector<Case>& cases)
    {
        for (const Case& test : cases) {
            SCOPED_TRACE(test.name);
            Fresh();
            // Set after Fresh, since the tap belongs to the link and Fresh makes a new one.
            TapOnce(type, isAnswer, test.edit);
            auto connection = Connect();
            auto incoming = Incoming();
            // The server has a connection object even for a hello it refuses. A missing one ends
            // the whole run of cases, as the next lines would use a null pointer.
            ASSERT_TRUE(incoming);
            EXPECT_EQ((clientRefuses ? connection : incoming)->GetState(), Connection::StateNotConnected);
            EXPECT_EQ(ReceivedReset(clientRefuses ? *server : *client, rdencrypt::SecureNetworkError_ConnectionReset),
                      test.peerNotified);
            EXPECT_TRUE(Logged(test.logged)) << test.logged;
            EXPECT_TRUE(Logged("SecureNetworkConnection::Fail(): Resetting connection"));
            // The client never stays half open: a refused hello or handshake reset it too.
            if (!clientRefuses) {
                EXPECT_EQ(connection->GetState(), Connection::StateNotConnected);
            }
        }
    }

    // The wrap decides where the damage is done: directly on the message, or inside its sealed
    // part. Nothing is signed again, so a damaged field that passes the earlier checks is caught
    // by the signature. The logged function names the expected text for each field, since some are
    // refused before that.
    static std::vector<Case> CorruptEach(const std::vector<uint8_t>& ids, const std::function<Edit(Edit)>& wrap,
                                         const std::function<std::string(uint8_t)>& logged)
    {
        std::vector<Case> cases;
        for (uint8_t id : ids)
            cases.push_back(
                {"corrupted " + std::to_string(id), wrap([id](BCommand& c) { Corrupt(c, id); }), logged(id)});
        return cases;
    }
};

TEST_F(HandshakeTamperTest, ClientHelloRefusedByTheServer)
{
    namespace h = cmd::ClientHelloParam;
    // Taken once, before Expect builds new machines for each case, so the edits below count on a
    // rebuilt client having the same key. With a different key they would stop at the signature
    // check and not reach the reason that is expected.
    const auto key = client->Key();
    const auto resigned = [&](Edit edit) { return Resigned(key, h::SignedFields, h::Signature, edit); };
    std::vector<Case> cases = CorruptEach(
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12}, [](Edit edit) { return edit; },
        [](uint8_t id) -> std::string {
            // The certificate and its record are needed before the signature can be checked, so
            // damage to them is reported by an earlier step than damage to the other fields.
            if (id == h::Certificate)
                return "Handle_ClientHelloInternal:  Connection: ";
            if (id == h::RevocationCheckResult)
                return "Handle_ClientHello: invalid certificate";
            return "CheckSignature: invalid signature on client hello";
        });
    // Each case has new machines: their certificates are read when the hello crosses.
    const auto expired = [this] { return rdtest::IssueValidityRecord(client->OwnCertificate(), "20300101T000000"); };
    // A proper record, but issued for the server's certificate, so what is wrong with it is the
    // certificate it belongs to.
    const auto othersRecord = [this] { return rdtest::IssueValidityRecord(server->OwnCertificate()); };
    // The signature is valid for the shortened list. What the server objects to is the missing
    // entry, and the log names it: without 1 it reports "1, ", and without 8, in the next case,
    // "8, ".
    cases.push_back({"receiver not signed", resigned([](BCommand& c) {
                         rdtest::SetList(c, h::SignedFields, {2, 3, 4, 5, 6, 7, 9, 8, 10, 12});
                     }),
                     "had required fields not signed: 1, "});
    cases.push_back({"record not signed", resigned([](BCommand& c) {
                         rdtest::SetList(c, h::SignedFields, {1, 2, 3, 4, 5, 6, 7, 9, 10, 12});
                     }),
                     "had required fields not signed: 8, "});
    // The list holds a single number that the server does not choose from, so there is nothing in
    // common. An empty list, in the next case, ends the same way.
    cases.push_back({"no common cipher", resigned([](BCommand& c) { SetU32List(c, h::Ciphers, {9}); }),
                     "No common symetric crypto choice found"});
    cases.push_back({"no cipher offered", resigned([](BCommand& c) { c.SetEmptyParam(h::Ciphers); }),
                     "No common symetric crypto choice found"});
    cases.push_back({"no common hash", resigned([](BCommand& c) { SetU32List(c, h::Hashes, {3}); }),
                     "No common hash choice found"});
    // Signed again by the client, so the hello is genuine but meant for someone else; the server
    // compares the receiver with its own IDs.
    cases.push_back({"for another machine", resigned([](BCommand& c) { c.SetParamU32(h::ReceiverID, 999); }),
                     "wrong receiver id: 999"});
    cases.push_back({"sender outside the certificate", resigned([](BCommand& c) { c.SetParamU32(h::SenderID, 999); }),
                     "wrong sender id: 999"});
    cases.push_back({"expired record",
                     resigned([=](BCommand& c) { c.SetParamByteBuffer(h::RevocationCheckResult, expired(), true); }),
                     "Handle_ClientHello: invalid certificate"});
    cases.push_back({"record of another certificate", resigned([=](BCommand& c) {
                         c.SetParamByteBuffer(h::RevocationCheckResult, othersRecord(), true);
                     }),
                     "Handle_ClientHello: invalid certificate"});
    // Another machine's certificate and record, without its key.
    cases.push_back({"certificate of another machine", resigned([this, othersRecord](BCommand& c) {
                         // The certificate and the record fit each other, so both pass. The
                         // signature still comes from the client's key, not from the one in this
                         // certificate, and fails. The notice then goes to the machine named in
                         // the certificate, which is the server, so the client is not expected to
                         // receive one.
                         c.SetParamByteBuffer(h::Certificate, server->OwnCertificate().Serialize(), true);
                         c.SetParamByteBuffer(h::RevocationCheckResult, othersRecord(), true);
                     }),
                     "CheckSignature: invalid signature on client hello", false});
    // The hello travels as a command and the server is the side that refuses it.
    Expect(cmd::ClientHello, false, false, cases);
}

TEST_F(HandshakeTamperTest, ServerHelloRefusedByTheClient)
{
    namespace h = cmd::ServerHelloParam;
    namespace s = cmd::SignedServerHelloParam;
    // As with the client hello, both keys are read once and have to hold for the machines that
    // Expect builds later.
    const auto clientKey = client->Key();
    const auto serverKey = server->Key();
    const auto inner = [=](Edit edit) {
        // The server hello is sealed for the client, so the client's key opens it. The 3 is the
        // cipher that an unchanged offer leads to.
        return [=](BCommand& c) { EditSealed(c, h::EncryptedMessage, h::EncryptedKey, 3, clientKey, edit); };
    };
    // From the inside out: the sealed message is opened, edited, signed with the server's key and
    // sealed again. The client can then read it and finds a valid signature.
    const auto resigned = [=](Edit edit) { return inner(Resigned(serverKey, s::SignedFields, s::Signature, edit)); };
    // These numbers are fields of the sealed part. They are damaged without a new signature, so
    // the message decrypts well and is refused for its content.
    std::vector<Case> cases = CorruptEach({1, 2, 3, 4, 5, 6, 7, 8, 9, 11}, inner, [](uint8_t id) -> std::string {
        if (id == s::ClientID)
            return "Handle_ServerHello: invalid serverhello from";
        if (id == s::Certificate)
            return "Handle_ServerHello: [ remoteID: 200";
        if (id == s::RevocationCheckResult)
            return "Handle_ServerHello: invalid certificate";
        // The signature check logs this same text for both hellos, so the words "client hello" are
        // expected here too.
        return "CheckSignature: invalid signature on client hello";
    });
    // The cipher stands in the open part, as the client needs it to open the rest. It can
    // therefore be changed without touching the sealed message.
    cases.push_back({"unknown cipher", [](BCommand& c) { c.SetParamU32(h::Cipher, 9); }, "invalid Cipher choice: 9"});
    cases.push_back({"outer cipher differs from inner",
                     [=](BCommand& c) {
                         // To reach the comparison the client must first be able to decrypt. The
                         // message is resealed under cipher 1 with a new key and the outer field
                         // is set to 1, while the signed inner field still says 3, the number that
                         // is logged.
                         EditSealed(
                             c, h::EncryptedMessage, h::EncryptedKey, 3, clientKey, [](BCommand&) {}, 1);
                         c.SetParamU32(h::Cipher, 1);
                     },
                     "inner cipher choice differs from outer: 3"});
    cases.push_back(
        {"undecryptable", [](BCommand& c) { Corrupt(c, h::EncryptedMessage); }, "invalid serverhello from"});
    cases.push_back({"sender outside the certificate", [](BCommand& c) { c.SetParamU32(h::SenderID, 999); },
                     "wrong sender id: 999"});
    // The client offers version 1, and a server may only answer with that or less, so both 2 and 7
    // are refused although they are properly signed.
    cases.push_back({"version 2", resigned([](BCommand& c) { c.SetParamU32(s::Version, 2); }), "version mismatch: 2"});
    cases.push_back({"version 7", resigned([](BCommand& c) { c.SetParamU32(s::Version, 7); }), "version mismatch: 7"});
    cases.push_back(
        {"unknown hash", resigned([](BCommand& c) { c.SetParamU32(s::Hash, 3); }), "invalid Hash choice: 3"});
    cases.push_back({"cipher not signed", resigned([](BCommand& c) {
                         rdtest::SetList(c, s::SignedFields, {1, 2, 3, 5, 6, 7, 8, 9, 11});
                     }),
                     "had required fields not signed: 4, "});
    // The message arrives as the answer to the client hello, and the client checks the type of
    // that answer before it reads the content.
    cases.push_back({"not a server hello", [](BCommand& c) { c.SetType(cmd::ServerHandshake); }, "invalid response"});
    // The server hello travels as an answer and the client is the side that refuses it.
    Expect(cmd::ServerHello, true, true, cases);
}

TEST_F(HandshakeTamperTest, ClientHandshakeRefusedByTheServer)
{
    namespace h = cmd::ClientHandshakeParam;
    namespace s = cmd::SignedClientHandshakeParam;
    const auto clientKey = client->Key();
    const auto serverKey = server->Key();
    const auto inner = [=](Edit edit) {
        // The direction is turned round from the server hello: sealed for the server, so opened
        // with the server's key, and signed by the client.
        return [=](BCommand& c) { EditSealed(c, h::EncryptedMessage, h::EncryptedKey, 3, serverKey, edit); };
    };
    const auto resigned = [=](Edit edit) { return inner(Resigned(clientKey, s::SignedFields, s::Signature, edit)); };
    std::vector<Case> cases
        = CorruptEach({1, 2, 3}, inner, [](uint8_t) { return std::string("Handle_ClientHandshake: [ remoteID: 100"); });
    // Signed again after the damage, so the signature holds and the wrong digest is what the
    // server finds. Without the new signature this would repeat the corrupted cases above.
    cases.push_back({"transcript of other hellos", resigned([](BCommand& c) { Corrupt(c, s::TranscriptDigest); }),
                     "Handle_ClientHandshake: Hello Hashes check failed"});
    cases.push_back({"secret not signed", resigned([](BCommand& c) {
                         rdtest::SetList(c, s::SignedFields, {1, 3});
                     }),
                     "had required fields not signed: 2, "});
    // The switch command lies beside the sealed message, not in it, so the edit goes straight to
    // the outer command.
    cases.push_back({"switch command", [](BCommand& c) { Corrupt(c, h::SwitchCommand); },
                     "Handle_ClientHandshake: invalid switch command"});
    // Damage to the wrapped message key makes the RSA step fail, before there is any ciphertext to
    // open.
    cases.push_back({"undecryptable", [](BCommand& c) { Corrupt(c, h::EncryptedKey); }, "AsymetricDecrypt: failed"});
    Expect(cmd::ClientHandshake, false, false, cases);
}

TEST_F(HandshakeTamperTest, ServerHandshakeRefusedByTheClient)
{
    namespace h = cmd::ServerHandshakeParam;
    namespace s = cmd::SignedServerHandshakeParam;
    const auto clientKey = client->Key();
    const auto serverKey = server->Key();
    const auto inner = [=](Edit edit) {
        // Sealed for the client and signed by the server, as in the server hello, though the
        // refusal comes at the last step of the handshake.
        return [=](BCommand& c) { EditSealed(c, h::EncryptedMessage, h::EncryptedKey, 3, clientKey, edit); };
    };
    const auto resigned = [=](Edit edit) { return inner(Resigned(serverKey, s::SignedFields, s::Signature, edit)); };
    std::vector<Case> cases = CorruptEach(
        {1, 2}, inner, [](uint8_t) { return std::string("Handle_ServerHandshake: SignatureCheck failed"); });
    cases.push_back({"transcript of other hellos", resigned([](BCommand& c) { Corrupt(c, s::TranscriptDigest); }),
                     "Hello Hashes check failed"});
    // The list names 2 alone, so the digest in field 1 is present and correct but not covered by
    // the signature.
    cases.push_back({"digest not signed", resigned([](BCommand& c) { rdtest::SetList(c, s::SignedFields, {2}); }),
                     "had required fields not signed: 1, "});
    cases.push_back({"switch command", [](BCommand& c) { Corrupt(c, h::SwitchCommand); },
                     "Handle_ServerHandshake: invalid switch command"});
    Expect(cmd::ServerHandshake, true, true, cases);
}

// Both sides put back to their established state after a reset carry payloads again, from the
// serials they had then.
TEST_F(SecureNetworkConnectionTest, ConnectionsRestoredFromTheirSnapshotsAreEstablishedAgain)
{
    auto connection = Connect();
    auto incoming = Incoming();
    ASSERT_EQ(connection->GetState(), Connection::StateEstablished);
    // Taken before the first exchange, so both snapshots hold the serials as the handshake left
    // them.
    const auto clientSide = connection->TakeSnapshot();
    const auto serverSide = incoming->TakeSnapshot();
    const ByteBuffer keyMaterial = connection->GetKeyMaterial();
    const uint32_t first = ExchangeOne(connection);

    connection->Reset();
    incoming->Reset();
    ASSERT_EQ(connection->GetState(), Connection::StateNotConnected);
    // Both sides have to go back together. If the server kept its count, the client's repeated
    // first serial would be refused as one already seen.
    connection->Restore(*clientSide);
    incoming->Restore(*serverSide);
    EXPECT_EQ(connection->GetState(), Connection::StateEstablished);
    EXPECT_EQ(incoming->GetState(), Connection::StateEstablished);
    EXPECT_EQ(connection->GetKeyMaterial(), keyMaterial);
    EXPECT_EQ(connection->GetReachableIDs(), (std::vector<uint32_t>{200, 201, 202}));
    // The same serial as before the reset shows that the count was restored and not started anew;
    // the second exchange shows that it moves on from there.
    EXPECT_EQ(ExchangeOne(connection), first);
    EXPECT_EQ(ExchangeOne(connection), first + 1);
    EXPECT_EQ(incoming->GetState(), Connection::StateEstablished);
}

// A snapshot taken in the middle of the handshake holds its transcript: both sides put back to
// where the server hello was on its way run the rest of the handshake again, to a key they share.
TEST_F(SecureNetworkConnectionTest, AHandshakeRestoredToAStepRunsOnFromThere)
{
    std::shared_ptr<const Connection::Snapshot> clientBefore;
    std::shared_ptr<const Connection::Snapshot> serverBefore;
    BCommand serverHello;
    SecureNetwork::ResponseCallback toClient;
    // The server's snapshot is taken while the client handshake is still on the link, so the
    // server is waiting for it.
    link->SetTap([&](uint32_t, uint32_t, BCommand& command, bool isAnswer) {
        if (!isAnswer && command.GetType() == cmd::ClientHandshake)
            serverBefore = Incoming()->TakeSnapshot();
        return true;
    });
    link->SetAnswerWatch([&](const BCommand& answer, const SecureNetwork::ResponseCallback& callback) {
        // The client's snapshot is taken as the server hello is about to reach it. The answer and
        // its callback are kept so that the same step can be played again later.
        if (answer.GetType() == cmd::ServerHello) {
            clientBefore = client->LastConnection()->TakeSnapshot();
            serverHello = answer;
            toClient = callback;
        }
    });
    auto connection = Connect();
    // The replay sends another client handshake. With the tap still in place it would replace the
    // server's snapshot while the second run is going on.
    link->SetTap(nullptr);
    link->SetAnswerWatch(nullptr);
    auto incoming = Incoming();
    ASSERT_EQ(connection->GetState(), Connection::StateEstablished);
    ASSERT_TRUE(clientBefore && serverBefore && toClient);

    connection->Reset();
    incoming->Reset();
    connection->Restore(*clientBefore);
    incoming->Restore(*serverBefore);
    EXPECT_EQ(connection->GetState(), Connection::StateClientHelloSent);
    EXPECT_EQ(incoming->GetState(), Connection::StateServerHelloSent);
    // The kept server hello is handed to the client once more, with an empty error code for
    // success. From here on the client acts by itself and sends a new client handshake to the
    // restored server.
    toClient({}, serverHello);
    Settle();
    ASSERT_EQ(connection->GetState(), Connection::StateEstablished);
    EXPECT_EQ(incoming->GetState(), Connection::StateEstablished);
    // The two sides are compared with each other and not with the first run, so the test does not
    // require the replay to lead to the old key.
    EXPECT_EQ(connection->GetKeyMaterial(), incoming->GetKeyMaterial());
    AnswerWithSuccessor(*server);
    EXPECT_FALSE(Send(*connection, kServerID, Payload(42, 1), *client)->error);
}

TEST_F(SecureNetworkConnectionTest, ServerThatGetsNoClientHandshakeResetsAfterTwelveSeconds)
{
    // Only the client handshake is held back. The client believes it was sent and waits for an
    // answer, while the server waits for the message.
    link->SetTap([](uint32_t, uint32_t, BCommand& command, bool answer) {
        return answer || command.GetType() != cmd::ClientHandshake;
    });
    auto connection = Connect();
    auto incoming = Incoming();
    EXPECT_EQ(connection->GetState(), Connection::StateClientHandshakeSent);
    ASSERT_EQ(incoming->GetState(), Connection::StateServerHelloSent);
    // The limit is tested from both sides: nothing happens at 11999 ms, and the reset comes at
    // exactly 12000 ms.
    Advance(11999);
    EXPECT_EQ(incoming->GetState(), Connection::StateServerHelloSent);
    Advance(1);
    EXPECT_EQ(incoming->GetState(), Connection::StateNotConnected);
    EXPECT_TRUE(Logged("CheckForConnectionTimeout timeout state=4"));

    // An established connection outlives its time-out.
    Fresh();
    Connect();
    Advance(12000);
    EXPECT_EQ(Incoming()->GetState(), Connection::StateEstablished);
}

TEST_F(SecureNetworkConnectionTest, ConnectionOfTheMapIdleForFiveMinutesIsResetAndReplaced)
{
    auto map = rdencrypt::SecureNetworkConnectionMap::Create();
    auto connection = map->GetOrCreateConnection(kServerID, client);
    Settle();
    ASSERT_EQ(connection->GetState(), Connection::StateEstablished);
    // A second request for the same remote ID gets the connection that already exists, without
    // another handshake.
    EXPECT_EQ(map->GetOrCreateConnection(kServerID, client), connection);
    // 29 steps of ten seconds make 290 seconds, which is short of the limit. Two more reach 310
    // seconds, by which time the connection has to be reset. The test leaves open which of these
    // two steps does it.
    for (int tick = 0; tick < 29; ++tick)
        Advance(10000);
    EXPECT_EQ(connection->GetState(), Connection::StateEstablished);
    Advance(10000);
    Advance(10000);
    EXPECT_EQ(connection->GetState(), Connection::StateNotConnected);
    // A connection that was reset cannot be used again, so the map has to give out a new object.
    auto replacement = map->GetOrCreateConnection(kServerID, client);
    Settle();
    EXPECT_NE(replacement, connection);
    EXPECT_EQ(replacement->GetState(), Connection::StateEstablished);
    // The clean-up timer holds its map.
    map->Shutdown();
    // Stops the recurring timers through a static call, so that none is left to fire in a later
    // test.
    rdhelper::RecurringTimer::StopAll();
}

TEST_F(SecureNetworkConnectionTest, FunctionsWaitingForTheHandshakeRunOnceInOrder)
{
    for (bool succeed : {true, false}) {
        SCOPED_TRACE(succeed);
        Fresh();
        // Cipher 9 makes the client refuse the server hello, so the wait ends in a failure.
        if (!succeed)
            TapOnce(cmd::ServerHello, true, [](BCommand& c) { c.SetParamU32(cmd::ServerHelloParam::Cipher, 9); });
        auto order = std::make_shared<std::vector<int>>();
        // The fixture's Connect would settle first and the functions would find the handshake
        // over. Here they are handed in right after the start.
        auto connection = client->Connect(kServerID);
        connection->RunWhenReady([order] { order->push_back(1); });
        // Calling an empty std::function throws, so the connection has to leave it out. The
        // functions before and after it must still run.
        connection->RunWhenReady({});
        connection->RunWhenReady([order] { order->push_back(2); });
        Settle();
        EXPECT_EQ(connection->GetState(), succeed ? Connection::StateEstablished : Connection::StateNotConnected);
        // The functions run after a failed handshake as well, so one that needs an established
        // connection has to check the state itself.
        EXPECT_EQ(*order, (std::vector<int>{1, 2}));
        // With the handshake over there is nothing to wait for: the function has run by the time
        // the call returns, without a Settle.
        connection->RunWhenReady([order] { order->push_back(3); });
        EXPECT_EQ(*order, (std::vector<int>{1, 2, 3}));
        connection->Reset();
        EXPECT_EQ(*order, (std::vector<int>{1, 2, 3}));
    }
    // A reset connection never handshakes again.
    auto connection = Connect();
    connection->Reset();
    connection->Connect(client);
    Settle();
    EXPECT_EQ(connection->GetState(), Connection::StateNotConnected);
}

TEST_F(SecureNetworkConnectionTest, StateCallbackSeesTheEstablishedStateAndTheReset)
{
    // Built by hand and not through the front, so the callback can be set before the handshake
    // starts and no change is missed.
    auto connection = std::make_shared<Connection>(kServerID, 1, false);
    auto states = std::make_shared<std::vector<int>>();
    // The callback captures the list and not the connection; a reference to the connection held by
    // its own callback would keep it alive.
    connection->SetStateCallback([states](const std::shared_ptr<Connection>& c) { states->push_back(c->GetState()); });
    connection->Connect(client);
    Settle();
    EXPECT_EQ(connection->GetState(), Connection::StateEstablished);
    connection->Reset();
    // Exactly two entries: the states in the middle of the handshake are not reported.
    EXPECT_EQ(*states, (std::vector<int>{Connection::StateEstablished, Connection::StateNotConnected}));
}

TEST_F(SecureNetworkConnectionTest, NothingIsSentBeforeTheHandshakeEndsAndTheFirstPacketCarriesThePeersBase)
{
    // Kept as they cross and opened once the handshake is over: the link's thread may carry the
    // handshake before this thread holds the connection.
    auto handshake = std::make_shared<std::optional<BCommand>>();
    auto first = std::make_shared<std::optional<BCommand>>();
    // Keeps the first server handshake and the first packet. Later ones must not replace them, as
    // the comparison concerns the serial that a connection begins with.
    link->SetTap([=](uint32_t, uint32_t, BCommand& command, bool answer) {
        if (answer && command.GetType() == cmd::ServerHandshake && !*handshake)
            *handshake = command;
        if (!answer && command.GetType() == cmd::SecurePacket && !*first)
            *first = command;
        return true;
    });
    // Called on the front itself, without a Settle, to catch the connection while it may still be
    // in its handshake.
    auto connection = client->Connect(kServerID);
    // A packet is taken only once the handshake has ended (a loaded machine may end it first).
    if (connection->SendSecurePacket(kServerID, cmd::PayloadType_BCommand, Payload(42, 1).Serialize(), client, {}))
        EXPECT_EQ(connection->GetState(), Connection::StateEstablished);
    Settle();
    AnswerWithSuccessor(*server);
    EXPECT_FALSE(Send(*connection, kServerID, Payload(42, 1), *client)->error);
    Settle();
    ASSERT_TRUE(*handshake && *first);
    const ByteBuffer keyMaterial = connection->GetKeyMaterial();
    // The switch command is sealed with the connection's key material. The serial base that the
    // server puts into it is the serial the client has to use for its first packet.
    const auto base = OpenBody(keyMaterial, (*handshake)->GetParamByteBuffer(cmd::ServerHandshakeParam::SwitchCommand))
                          .GetParamU32(cmd::SwitchParam::SerialBase)
                          .value;
    EXPECT_EQ(OpenBody(keyMaterial, (*first)->GetParamByteBuffer(cmd::SecurePacketParam::Body))
                  .GetParamU32(cmd::SecurePacketBodyParam::Serial)
                  .value,
              base);
}

// The sealed bodies and the packets around them are byte for byte the records a peer reads:
// with a payload, with an empty one, and an answer without content.
TEST_F(SecureNetworkConnectionTest, PacketsAndBodiesHaveTheRecordsWireForm)
{
    namespace b = cmd::SecurePacketBodyParam;
    namespace p = cmd::SecurePacketParam;
    auto connection = Connect();
    const ByteBuffer keyMaterial = connection->GetKeyMaterial();
    // A packet as it crossed, along with its opened body. They are compared separately, since the
    // body is encrypted within the packet.
    struct Crossing {
        bool answer;
        BCommand packet;
        ByteBuffer body;
    };
    auto crossings = std::make_shared<std::vector<Crossing>>();
    // Set after the handshake, so the key material is known and can be copied into the tap.
    link->SetTap([=](uint32_t, uint32_t, BCommand& command, bool answer) {
        if (command.GetType() == cmd::SecurePacket) {
            auto factory = rdencrypt::CreateCipherFactory(rdencrypt::CipherIdentifierAESGCM);
            const ByteBuffer body = factory->CreateCipher(factory->CreateKeyFromRandomData(keyMaterial))
                                        ->Decrypt(command.GetParamByteBuffer(p::Body));
            crossings->push_back({answer, command, body});
        }
        return true;
    });
    server->SetDataHandler([](const SecureNetworkData& data) {
        // A request without a payload arrives as a command of type 0 and is answered with no
        // content, which gives the fourth packet its form.
        data.ack->SetResult(data.command.GetType() == 0 ? rdhelper::ByteArrayTuple() : Payload(43, 8).Serialize(),
                            rdrcmd::AckResult_Success);
    });
    // Three forms are told apart: a command with content, a command of type 0 for a payload that
    // is present but empty, and nullopt for a payload parameter that is absent.
    const auto expectedBody = [](uint32_t sender, uint32_t destination, uint32_t serial, uint32_t type,
                                 const std::optional<BCommand>& payload) {
        BCommand body(cmd::SecurePacketBody, BCommand::ClassSecureNetwork);
        body.SetParamU32(b::SenderID, sender);
        body.SetParamU32(b::DestinationID, destination);
        body.SetParamU32(b::Serial, serial);
        body.SetParamU32(b::PayloadType, type);
        if (payload)
            body.SetParamBuffer(b::Payload,
                                payload->GetType() == 0 ? rdhelper::ByteArrayTuple() : payload->Serialize());
        return rdtest::ToBytes(body);
    };

    // Sent to 201, one of the server's further IDs, so the answer has to name 201 as its sender
    // and not 200.
    EXPECT_FALSE(Send(*connection, 201, Payload(42, 7), *client)->error);
    auto outcome = std::make_shared<Outcome>();
    ASSERT_TRUE(connection->SendSecurePacket(kServerID, cmd::PayloadType_BCommand, {}, client, Into(outcome)));
    Settle();
    EXPECT_TRUE(outcome->called);
    EXPECT_FALSE(outcome->error);
    EXPECT_EQ(outcome->answer.GetType(), 0);

    // Two requests and their answers, in turn. The lines below index into the list, so a wrong
    // number has to stop the test.
    ASSERT_EQ(crossings->size(), 4u);
    const auto serialOf
        = [&](size_t i) { return rdtest::ToCommand((*crossings)[i].body).GetParamU32(b::Serial).value; };
    const uint32_t serial = serialOf(0);
    // The serial goes up by one for each request. An answer does not take a new one but repeats
    // that of its request, as the expected bodies show.
    EXPECT_EQ(serialOf(2), serial + 1);
    const ByteBuffer bodies[] = {
        expectedBody(kClientID, 201, serial, cmd::PayloadType_BCommand, Payload(42, 7)),
        expectedBody(201, kClientID, serial, cmd::PayloadType_BCommand, Payload(43, 8)),
        expectedBody(kClientID, kServerID, serial + 1, cmd::PayloadType_BCommand, BCommand()),
        expectedBody(kServerID, kClientID, serial + 1, cmd::PayloadType_None, std::nullopt),
    };
    for (size_t i = 0; i < 4; ++i) {
        const Crossing& crossing = (*crossings)[i];
        EXPECT_EQ(crossing.answer, i % 2 == 1) << i;
        EXPECT_EQ(crossing.body, bodies[i]) << i;
        BCommand packet(cmd::SecurePacket, BCommand::ClassSecureNetwork);
        // The sender in the open packet is the one in its sealed body: for the first answer that
        // is 201.
        const uint32_t sender = i % 2 ? rdtest::ToCommand(bodies[i]).GetParamU32(b::SenderID).value : kClientID;
        packet.SetParamU32(p::SenderID, sender);
        // A packet carries the number of the connection that receives it, so requests show the
        // server's number and answers the client's.
        packet.SetParamU32(p::ConnectionNumber,
                           i % 2 ? connection->GetConnectionNumber() : Incoming()->GetConnectionNumber());
        // The ciphertext is taken over from the packet that crossed, because its content was
        // compared above and what counts here is the form around it.
        packet.SetParamBuffer(p::Body, crossing.packet.GetParam(p::Body));
        EXPECT_EQ(rdtest::ToBytes(crossing.packet), rdtest::ToBytes(packet)) << i;
    }
}

TEST_F(SecureNetworkConnectionTest, SerialWindowTakesTenAheadAndRefusesRepeatsAfterTheFirst)
{
    // While first is true, last is the agreed base and has to be met exactly. After that it is the
    // last serial accepted, and the next may lie 1 to 10 ahead.
    struct Case {
        uint32_t last;
        uint32_t received;
        bool first;
        bool accepted;
    };
    // The distance is counted modulo 2^32, so the window runs across the wrap: from 4294967290 to
    // 3 is 9 ahead and to 4 is 10, both accepted, while 5 is 11 ahead and refused. From 0 to
    // 4294967295 is a step back and is refused too.
    const Case cases[] = {
        {1000, 1000, true, true},       {1000, 1000, false, false},     {1000, 1001, false, true},
        {1000, 1010, false, true},      {1000, 1011, false, false},     {1000, 999, false, false},
        {1000, 1011, true, false},      {1000, 999, true, false},       {4294967290u, 3, false, true},
        {4294967290u, 4, false, true},  {4294967290u, 5, false, false}, {4294967295u, 0, false, true},
        {0, 4294967295u, false, false},
    };
    for (const Case& test : cases)
        EXPECT_EQ(Connection::IsSerialAcceptable(test.last, test.received, test.first), test.accepted)
            << test.last << " " << test.received << " " << test.first;
}

TEST_F(SecureNetworkConnectionTest, IncomingPacketsPassTheWindowOnceEach)
{
    // The serials the server accepts, learned from the client's first packet.
    const auto run = [this](const std::vector<int>& offsets) {
        // Each run has its own machines, since a refused packet resets the connection.
        Fresh();
        auto connection = Connect();
        auto incoming = Incoming();
        // This serial has been used already, so the offsets count from the last one accepted: 1 is
        // the next in order and 0 a repeat.
        const uint32_t base = ExchangeOne(connection);
        for (int offset : offsets) {
            CapturedAck ack;
            // The packets go straight to the server's connection, which leaves the client's own
            // count out of it. An offset of -1 becomes the serial before the base through unsigned
            // wrap-around.
            incoming->HandleBCommand(Packet(connection->GetKeyMaterial(), incoming->GetConnectionNumber(),
                                            base + uint32_t(offset), Payload(42, 1)),
                                     server, ack.ack);
        }
        Settle();
        return incoming->GetState();
    };
    // The window moves with each packet accepted: 20 is out of reach from the base, but just 10
    // ahead of the 10 before it.
    EXPECT_EQ(run({1, 10, 20}), Connection::StateEstablished);
    EXPECT_EQ(run({0}), Connection::StateNotConnected);
    // These two checks concern the run just before them, as the next run brings a new log mark and
    // new fronts.
    EXPECT_TRUE(Logged("received command with serialnumber older than acceptable gap of 10"));
    EXPECT_TRUE(ReceivedReset(*client, rdencrypt::SecureNetworkError_ConnectionReset));
    EXPECT_EQ(run({11}), Connection::StateNotConnected);
    EXPECT_EQ(run({-1}), Connection::StateNotConnected);
    // 3 was never used, but it lies behind the 5 already accepted. A serial that was skipped
    // cannot be made up for later.
    EXPECT_EQ(run({5, 3}), Connection::StateNotConnected);
}

TEST_F(SecureNetworkConnectionTest, AnAnswerUnderAnotherSerialFailsOnlyItsRequest)
{
    auto connection = Connect();
    AnswerWithSuccessor(*server);
    // The answer is opened, given the next serial and sealed under the same key, so it decrypts
    // well and the serial is the one thing wrong with it.
    TapOnce(cmd::SecurePacket, true, [connection](BCommand& answer) {
        const ByteBuffer keyMaterial = connection->GetKeyMaterial();
        BCommand body = OpenBody(keyMaterial, answer.GetParamByteBuffer(cmd::SecurePacketParam::Body));
        body.SetParamU32(cmd::SecurePacketBodyParam::Serial,
                         body.GetParamU32(cmd::SecurePacketBodyParam::Serial).value + 1);
        answer.SetParamByteBuffer(cmd::SecurePacketParam::Body, SealBody(keyMaterial, body), true);
    });
    auto outcome = Send(*connection, kServerID, Payload(42, 1), *client);
    EXPECT_EQ(outcome->error, rdencrypt::MakeSecureNetworkErrorCode(rdencrypt::SecureNetworkError_InvalidResponse));
    EXPECT_EQ(outcome->answer.GetType(), 0);
    EXPECT_TRUE(Logged("SerialCheckResponse: received response with invalid serial"));
    EXPECT_EQ(connection->GetState(), Connection::StateEstablished);
    // The tap changes one answer only, so this second request goes through untouched and shows
    // that the connection was not harmed.
    EXPECT_FALSE(Send(*connection, kServerID, Payload(42, 1), *client)->error);
}

TEST_F(SecureNetworkConnectionTest, PeerErrorsResetWhenTheyAskForIt)
{
    auto connection = Connect();
    auto incoming = Incoming();
    BCommand notice(cmd::SecureNetworkError, BCommand::ClassSecureNetwork);
    // With the flag at 0 the notice is for information: it is acknowledged and the state stays.
    notice.SetParamU8(cmd::ErrorParam::ResetFlag, 0);
    CapturedAck ack;
    incoming->HandleBCommand(notice, server, ack.ack);
    EXPECT_TRUE(ack.answer->has_value());
    EXPECT_EQ(incoming->GetState(), Connection::StateEstablished);

    // As the answer to a request: reset, and the caller learns "Connection error" without a code.
    TapOnce(cmd::SecurePacket, true, [](BCommand& answer) {
        answer = BCommand(cmd::SecureNetworkError, BCommand::ClassSecureNetwork);
        answer.SetParamU8(cmd::ErrorParam::ResetFlag, 1);
    });
    AnswerWithSuccessor(*server);
    auto outcome = Send(*connection, kServerID, Payload(42, 1), *client);
    EXPECT_EQ(outcome->error, rdencrypt::MakeSecureNetworkErrorCode(rdencrypt::SecureNetworkError_ConnectionError));
    EXPECT_EQ(connection->GetState(), Connection::StateNotConnected);

    notice.SetParamU8(cmd::ErrorParam::ResetFlag, 1);
    incoming->HandleBCommand(notice, server, CapturedAck().ack);
    EXPECT_EQ(incoming->GetState(), Connection::StateNotConnected);
    EXPECT_TRUE(Logged("Handle_SecureNetworkError: resetting Connection"));
}

TEST_F(SecureNetworkConnectionTest, AnAnswerAfterTheResetBecomesAConnectionError)
{
    auto connection = Connect();
    auto incoming = Incoming();
    // The handler puts the acknowledgement here and returns without answering, so the request is
    // still open after the link has settled.
    auto held = std::make_shared<std::shared_ptr<rdhelper::CRCmdAck>>();
    server->SetDataHandler([held](const SecureNetworkData& data) { *held = data.ack; });
    auto outcome = std::make_shared<Outcome>();
    ASSERT_TRUE(connection->SendSecurePacket(kServerID, cmd::PayloadType_BCommand, Payload(42, 1).Serialize(), client,
                                             Into(outcome)));
    Settle();
    ASSERT_TRUE(*held);
    // The reset comes between the request and its answer, so the late result finds no established
    // connection to be sealed for.
    incoming->Reset();
    (*held)->SetResult(Payload(43, 1).Serialize(), rdrcmd::AckResult_Success);
    // Lets go of the acknowledgement, which the handler's capture would otherwise keep for as long
    // as the handler stays set.
    held->reset();
    Settle();
    EXPECT_EQ(outcome->error, rdencrypt::MakeSecureNetworkErrorCode(rdencrypt::SecureNetworkError_ConnectionError));
    EXPECT_EQ(connection->GetState(), Connection::StateNotConnected);
}

TEST_F(SecureNetworkConnectionTest, PacketsNotForUsOrOnlyToBeAnsweredReachNoHandler)
{
    auto connection = Connect();
    auto incoming = Incoming();
    const ByteBuffer keyMaterial = connection->GetKeyMaterial();
    ExchangeOne(connection);
    // Read after one exchange, so that exchange is already included and the later checks count
    // from here.
    const size_t delivered = server->Delivered().size();

    // Class 15 type 21: acknowledged at once with empty content.
    auto outcome = Send(*connection, kServerID, BCommand(cmd::AnswerOnly, BCommand::ClassSecureNetwork), *client);
    EXPECT_TRUE(outcome->called);
    EXPECT_EQ(server->Delivered().size(), delivered);

    // Addressed to an ID that is not ours: refused without a reset, and the sender hears of it.
    const uint32_t base = ExchangeOne(connection);
    CapturedAck ack;
    incoming->HandleBCommand(Packet(keyMaterial, incoming->GetConnectionNumber(), base + 1, Payload(42, 1), 999),
                             server, ack.ack);
    EXPECT_EQ(server->Delivered().size(), delivered + 1);
    ASSERT_TRUE(ack.answer->has_value());
    EXPECT_EQ((*ack.answer)->GetType(), cmd::SecureNetworkError);
    // An error with the flag at 0, so the sender is told of the failure without being asked to
    // give up the connection.
    EXPECT_EQ((*ack.answer)->GetParamU8(cmd::ErrorParam::ResetFlag).value, 0);
    EXPECT_TRUE(Logged("packet for another ID: 999"));
    EXPECT_EQ(incoming->GetState(), Connection::StateEstablished);

    // A body without payload bytes delivers an empty command.
    incoming->HandleBCommand(Packet(keyMaterial, incoming->GetConnectionNumber(), base + 2, std::nullopt), server,
                             CapturedAck().ack);
    // The serial base + 2 lies within the window whether or not the refused packet moved it, so
    // this step does not depend on that.
    ASSERT_EQ(server->Delivered().size(), delivered + 2);
    EXPECT_EQ(server->Delivered().back().command.GetType(), 0);
}

TEST_F(SecureNetworkConnectionTest, MalformedCommandsFailTheConnectionWithoutThrowing)
{
    struct Case {
        const char* name;
        // Called once the case's connection exists, since a packet needs its key material, its
        // number and a serial that is still free.
        std::function<BCommand(const ByteBuffer& keyMaterial, uint32_t number, uint32_t serial)> make;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"unknown type",
         [](const ByteBuffer&, uint32_t, uint32_t) { return BCommand(17, BCommand::ClassSecureNetwork); },
         "unexpected command: 17"},
        {"empty packet",
         [](const ByteBuffer&, uint32_t, uint32_t) {
             return BCommand(cmd::SecurePacket, BCommand::ClassSecureNetwork);
         },
         "Could not Decrypt payload: "},
        {"sealed under another key",
         [](const ByteBuffer&, uint32_t n, uint32_t) {
             // Everything but the key is in order: the connection number is right and the key
             // material has the usual 64 bytes, so it is the decryption that fails.
             BCommand packet(cmd::SecurePacket, BCommand::ClassSecureNetwork);
             packet.SetParamU32(cmd::SecurePacketParam::ConnectionNumber, n);
             packet.SetParamByteBuffer(cmd::SecurePacketParam::Body,
                                       SealBody(ByteBuffer(std::string(64, 'k').data(), 64), Payload(42, 1)), true);
             return packet;
         },
         "Could not Decrypt payload!"},
        {"unknown payload type",
         [](const ByteBuffer& km, uint32_t n, uint32_t serial) {
             // Starts from a valid packet, changes one field of its body and seals it again under
             // the right key. The packet thus passes decryption and is refused for the payload
             // type.
             BCommand packet = Packet(km, n, serial, Payload(42, 1));
             BCommand body = OpenBody(km, packet.GetParamByteBuffer(cmd::SecurePacketParam::Body));
             body.SetParamU32(cmd::SecurePacketBodyParam::PayloadType, 9);
             packet.SetParamByteBuffer(cmd::SecurePacketParam::Body, SealBody(km, body), true);
             return packet;
         },
         "non BCommand Payload"},
        {"sender outside the certificate",
         [](const ByteBuffer& km, uint32_t n, uint32_t serial) {
             BCommand packet = Packet(km, n, serial, Payload(42, 1));
             BCommand body = OpenBody(km, packet.GetParamByteBuffer(cmd::SecurePacketParam::Body));
             // Only the sealed sender is changed; the open one still says 100. The sender in the
             // body is what gets compared with the certificate's IDs.
             body.SetParamU32(cmd::SecurePacketBodyParam::SenderID, 555);
             packet.SetParamByteBuffer(cmd::SecurePacketParam::Body, SealBody(km, body), true);
             return packet;
         },
         "invalidSender"},
        {"client handshake when established",
         [](const ByteBuffer&, uint32_t, uint32_t) {
             // The handshake's working data is gone once the connection is established, so a late
             // client handshake has nothing to be checked against.
             return BCommand(cmd::ClientHandshake, BCommand::ClassSecureNetwork);
         },
         "Handle_ClientHandshake: no connect data"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Fresh();
        auto connection = Connect();
        auto incoming = Incoming();
        // The next serial in order, so a case that gets as far as the window is not refused for
        // its serial.
        const uint32_t serial = ExchangeOne(connection) + 1;
        EXPECT_NO_THROW(
            incoming->HandleBCommand(test.make(connection->GetKeyMaterial(), incoming->GetConnectionNumber(), serial),
                                     server, CapturedAck().ack));
        // Checked before Settle, as the reset takes place within the call itself. The notice to
        // the client still has to cross the link, so it is looked for afterwards.
        EXPECT_EQ(incoming->GetState(), Connection::StateNotConnected);
        EXPECT_TRUE(Logged(test.logged)) << test.logged;
        Settle();
        EXPECT_TRUE(ReceivedReset(*client, rdencrypt::SecureNetworkError_ConnectionReset));
    }
}

} // namespace
