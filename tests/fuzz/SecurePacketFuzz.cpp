// Arbitrary secure packets for an established connection: the bytes as the whole outer command,
// as the body sealed under the connection key, as the payload of a body with a serial near the
// window, or as the sealed body of an answer. A bad packet fails the connection, which is then
// established again; nothing may escape or crash.
#include "core/BCommand.h"
#include "crypto/CipherFactory.h"
#include "crypto/SecureNetworkCommands.h"
#include "crypto/SecureNetworkConnection.h"
#include "crypto/SecureNetworkData.h"
#include "../support/FixedRsaKeys.h"
#include "../support/LoopbackSecureNetwork.h"
#include "../support/QuietLogging.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

namespace cmd = rdhelper::SecureNetworkCommands;
using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;
using rdhelper::ByteBuffer;
using Connection = rdencrypt::SecureNetworkConnection;

struct Pair {
    std::shared_ptr<rdtest::LoopbackLink> link = std::make_shared<rdtest::LoopbackLink>(true);
    std::shared_ptr<rdtest::LoopbackSecureNetwork> client =
        rdtest::LoopbackSecureNetwork::Create(link, 100, {101}, rdtest::FixedRsaKey(1));
    std::shared_ptr<rdtest::LoopbackSecureNetwork> server =
        rdtest::LoopbackSecureNetwork::Create(link, 200, {201}, rdtest::FixedRsaKey(2));
    std::shared_ptr<Connection> outgoing;
    std::shared_ptr<Connection> incoming;
    // The serial the incoming side accepted last.
    uint32_t lastSerial = 0;

    Pair()
    {
        client->DropDelayedCalls();
        server->DropDelayedCalls();
        server->SetDataHandler([](const rdencrypt::SecureNetworkData& data) {
            if (data.ack)
                data.ack->SetResult(data.command.Serialize(), rdrcmd::AckResult_Success);
        });
    }

    ByteBuffer Seal(const ByteBuffer& plain) const
    {
        auto factory = rdencrypt::CreateCipherFactory(rdencrypt::CipherIdentifierAESGCM);
        return factory->CreateCipher(factory->CreateKeyFromRandomData(outgoing->GetKeyMaterial()))->Encrypt(plain);
    }
    BCommand Open(const BCommand& packet) const
    {
        auto factory = rdencrypt::CreateCipherFactory(rdencrypt::CipherIdentifierAESGCM);
        return BCommand::FromBuffer(factory->CreateCipher(factory->CreateKeyFromRandomData(outgoing->GetKeyMaterial()))
                                        ->Decrypt(packet.GetParamByteBuffer(cmd::SecurePacketParam::Body))
                                        .GetTuple());
    }

    // Established again when the last input failed the connection; learns the serial window.
    void Ready()
    {
        if (outgoing && outgoing->GetState() == Connection::StateEstablished
            && incoming->GetState() == Connection::StateEstablished)
            return;
        client->Close();
        server->Close();
        outgoing = client->Connect(200);
        incoming = server->LastConnection();
        link->SetTap([this](uint32_t, uint32_t, BCommand& command, bool isAnswer) {
            if (!isAnswer && command.GetType() == cmd::SecurePacket)
                lastSerial = Open(command).GetParamU32(cmd::SecurePacketBodyParam::Serial).value;
            return true;
        });
        outgoing->SendSecurePacket(200, cmd::PayloadType_BCommand, BCommand(42, 77).Serialize(), client, {});
        link->SetTap(nullptr);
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
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > 16384)
        return 0;
    Pair& pair = Shared();
    pair.Ready();
    if (!pair.incoming)
        return 0;
    pair.server->ClearRecords();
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
        const size_t delivered = pair.server->Delivered().size();
        pair.incoming->HandleBCommand(
            pair.Packet(rdhelper::ByteBuffer(body.Serialize().data, body.GetSerializedSize(), true)), pair.server, ack);
        if (pair.server->Delivered().size() != delivered)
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
