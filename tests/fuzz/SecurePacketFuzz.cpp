// Arbitrary secure packets for an established connection: the bytes as the whole outer command,
// as the body sealed under the connection key, as the payload of a body with a serial near the
// window, or as the sealed body of an answer. A bad packet fails the connection, which is then
// put back as the handshake at start left it; nothing may escape or crash.
#include "core/BCommand.h"
#include "core/Logging.h"
#include "crypto/CipherFactory.h"
#include "crypto/SecureNetworkCommands.h"
#include "crypto/SecureNetworkConnection.h"
#include "crypto/SecureNetworkData.h"
#include "../support/LoopbackSecureNetwork.h"
#include "../support/QuietLogging.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

namespace cmd = rdhelper::SecureNetworkCommands;
using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;
using rdhelper::ByteBuffer;
using Connection = rdencrypt::SecureNetworkConnection;

struct Pair : rdtest::LoopbackMachines {
    std::shared_ptr<Connection> outgoing;
    std::shared_ptr<Connection> incoming;
    // The serial the incoming side accepted last.
    uint32_t lastSerial = 0;
    // Payloads the server side has handed on.
    uint64_t delivered = 0;
    // Both sides as the one handshake at start left them, put back when an input failed the
    // connection: a handshake per failed input would cost more than all the rest.
    std::shared_ptr<const Connection::Snapshot> outgoingEstablished;
    std::shared_ptr<const Connection::Snapshot> incomingEstablished;
    uint32_t establishedSerial = 0;
    // The connection key's cipher, which the packets of the test are sealed with.
    std::shared_ptr<rdencrypt::CipherSymetricAuthenticatedBase> cipher;

    Pair()
    {
        server->SetDataHandler([this](const rdencrypt::SecureNetworkData& data) {
            ++delivered;
            if (data.ack)
                data.ack->SetResult(data.command.Serialize(), rdrcmd::AckResult_Success);
        });
        // Records of what arrived would grow with every input.
        server->SetRecording(false);
        client->SetRecording(false);
        outgoing = client->Connect(200);
        incoming = server->LastConnection();
        if (outgoing->GetState() != Connection::StateEstablished || !incoming)
            std::abort();
        auto factory = rdencrypt::CreateCipherFactory(rdencrypt::CipherIdentifierAESGCM);
        cipher = factory->CreateCipher(factory->CreateKeyFromRandomData(outgoing->GetKeyMaterial()));
        // One packet teaches the serial window.
        link->SetTap([this](uint32_t, uint32_t, BCommand& command, bool isAnswer) {
            if (!isAnswer && command.GetType() == cmd::SecurePacket)
                lastSerial = Open(command).GetParamU32(cmd::SecurePacketBodyParam::Serial).value;
            return true;
        });
        outgoing->SendSecurePacket(200, cmd::PayloadType_BCommand, BCommand(42, 77).Serialize(), client, {});
        link->SetTap(nullptr);
        outgoingEstablished = outgoing->TakeSnapshot();
        incomingEstablished = incoming->TakeSnapshot();
        establishedSerial = lastSerial;
    }

    ByteBuffer Seal(const ByteBuffer& plain) const { return cipher->Encrypt(plain); }
    BCommand Open(const BCommand& packet) const
    {
        return BCommand::FromBuffer(cipher->Decrypt(packet.GetParamByteBuffer(cmd::SecurePacketParam::Body)).GetTuple());
    }

    // Established again when the last input failed the connection.
    void Ready()
    {
        if (outgoing->GetState() == Connection::StateEstablished
            && incoming->GetState() == Connection::StateEstablished)
            return;
        outgoing->Restore(*outgoingEstablished);
        incoming->Restore(*incomingEstablished);
        lastSerial = establishedSerial;
    }

    BCommand Packet(const ByteBuffer& body) const
    {
        BCommand packet(cmd::SecurePacket, BCommand::ClassSecureNetwork);
        packet.SetParamU32(cmd::SecurePacketParam::SenderID, 100);
        packet.SetParamU32(cmd::SecurePacketParam::ConnectionNumber, incoming->GetConnectionNumber());
        packet.SetParamByteBuffer(cmd::SecurePacketParam::Body, Seal(body), true);
        return packet;
    }
};

Pair& Shared()
{
    static Pair* pair = new Pair;
    return *pair;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    // The channel's progress lines (a refused message's connection and the whole command) are
    // formatted only for a verbose log; refusals and errors still are.
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Info);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > 16384)
        return 0;
    Pair& pair = Shared();
    pair.Ready();
    const ByteBuffer rest(data + 4, uint32_t(size - 4));
    auto ack = rdhelper::CRCmdAck::Create([](rdhelper::CRCmdAck::TContent&) {});
    switch (data[0] % 4) {
    case 0:
        pair.incoming->HandleBCommand(BCommand::FromBuffer(rest.GetTuple()), pair.server, ack);
        break;
    case 1:
        pair.incoming->HandleBCommand(pair.Packet(rest), pair.server, ack);
        break;
    case 2: {
        namespace b = cmd::SecurePacketBodyParam;
        const uint32_t serial = pair.lastSerial + uint32_t(data[1] % 16) - 2;
        BCommand body(cmd::SecurePacketBody, BCommand::ClassSecureNetwork);
        body.SetParamU32(b::SenderID, data[3] % 2 ? 101 : 100);
        body.SetParamU32(b::DestinationID, data[3] % 4 < 2 ? 200 : 999);
        body.SetParamU32(b::Serial, serial);
        body.SetParamU32(b::PayloadType, data[2] % 5);
        body.SetParamByteBuffer(b::Payload, rest, true);
        const uint64_t delivered = pair.delivered;
        pair.incoming->HandleBCommand(
            pair.Packet(rdhelper::ByteBuffer(body.Serialize().data, body.GetSerializedSize(), true)), pair.server, ack);
        if (pair.delivered != delivered)
            pair.lastSerial = serial;
        break;
    }
    default: {
        // The answer to a request from the client, replaced by a sealed body of these bytes.
        pair.link->SetTap([&](uint32_t, uint32_t, BCommand& command, bool isAnswer) {
            if (isAnswer && command.GetType() == cmd::SecurePacket)
                command.SetParamByteBuffer(cmd::SecurePacketParam::Body, pair.Seal(rest), true);
            return true;
        });
        BCommand payload(42, 77);
        pair.outgoing->SendSecurePacket(200, cmd::PayloadType_BCommand, payload.Serialize(), pair.client,
                                        [](const boost::system::error_code&, const BCommand&) {});
        pair.link->SetTap(nullptr);
        break;
    }
    }
    return 0;
}
