// What a partner sends a session's stream manager on its data streams: CMD_DATA_STREAM packets in
// any order, with any flags and header, for a subscribed plain stream, a subscribed deflating one
// and a stream ID not registered yet, and subscription changes that replay what was cached.
// Each record of the input is a kind byte, a length byte and that many bytes:
//   kind & 3 == 0: a packet the fuzzer's bytes are the plain payload of: body byte 0 the flags,
//                  byte 1 the packet ID as an offset (signed) from the stream's next one, then the
//                  payload; kind bits 4-5 add that many bytes to the header;
//   kind & 3 == 1: the packet data exactly as given, its stream ID field (when there is one) set
//                  to the chosen stream;
//   kind & 3 == 2: the own participant's subscription to the chosen stream, on when kind bit 4 is set;
//   kind & 3 == 3: as 0, but body bytes 1-4 give the packet ID itself (little-endian).
// Kind bits 2-3 choose the stream: 0 and 3 the plain one, 1 the deflating one, 2 the unregistered ID.
//
// The manager, its streams and its key are made once; each input ends by putting back the streams'
// parsers, packet numbers, caches and subscriptions and forgetting the unregistered ID's packets.
#include "core/BCommand.h"
#include "core/BCommandStreamReader.h"
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "core/CParticipant.h"
#include "core/CStreamData.h"
#include "core/LittleEndian.h"
#include "crypto/CAESEncryption.h"
#include "network/CDataStreamIn.h"
#include "network/CPacketCache.h"
#include "network/CStreamManager.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace datastreampacketfuzz {

using rdhelper::BCommand;
using rdnetwork::CDataStreamIn;
using rdnetwork::CStreamManager;

constexpr uint32_t kPlainStream = 21;
constexpr uint32_t kDeflateStream = 22;
constexpr uint32_t kUnregisteredStream = 23;
const rdhelper::ParticipantIdentifier kOwn(1, 1);
const rdhelper::ParticipantIdentifier kPartner(2, 2);

// Packets are taken at once on the calling thread; delivered commands are only counted.
class FuzzStreamManager : public CStreamManager {
public:
    using CStreamManager::CStreamManager;
    uint32_t GetOutgoingPacket(uint32_t, uint32_t, GetOutgoingPacketResult&) override { return 0; }
    void PostIncomingStreamCommand(const rdhelper::CCommand& packet, bool fromCache) override
    {
        IncomingStreamCommand(packet, fromCache);
    }
    void SendCommand(rdhelper::CCommand&) override {}
    void SendData() override {}
    bool UsesFirstCarrier() override { return true; }
    void ReceiveBCommand(BCommand&) override { ++delivered; }
    uint64_t delivered = 0;
};

struct PacketFixture {
    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> session = registry.CreateSession(0);
    std::unique_ptr<FuzzStreamManager> manager = std::make_unique<FuzzStreamManager>(*session);
    // The partner's side of the session cipher: the fuzzer writes plain payloads.
    rdhelper::CAESEncryption sealer;
    std::array<std::shared_ptr<CDataStreamIn>, 2> streams;
    CDataStreamIn scratch{1};

    PacketFixture()
    {
        std::array<uint8_t, rdhelper::CAESEncryption::KeyMaterialSize> key{};
        for (size_t i = 0; i < key.size(); ++i)
            key[i] = uint8_t(i * 29 + 5);
        sealer.SetKey(key.data(), uint32_t(key.size()));
        manager->JoinMeeting(rdhelper::CParticipant(kOwn), nullptr, key.data(), uint32_t(key.size()), false);
        const uint32_t ids[] = {kPlainStream, kDeflateStream};
        for (size_t i = 0; i < streams.size(); ++i) {
            BCommand registration(CStreamManager::kTypeStreamRegistration, BCommand::ClassMeeting);
            registration.SetParamBuffer(CStreamManager::kParamSource, kPartner.ToBuffer());
            registration.SetParamU32(CStreamManager::kParamError, 0);
            registration.SetParamU32(CStreamManager::kParamStreamId, ids[i]);
            registration.SetParamU32(CStreamManager::kParamStreamType, BCommand::StreamType_Misc);
            registration.SetParamU32(CStreamManager::kParamCompressionLevel, i == 0 ? 1 : 4);
            manager->StreamRegistered(registration);
            streams[i] = manager->FindIncomingStream(ids[i]);
        }
        Reset();
    }

    void Subscribe(uint32_t streamId, bool subscribed)
    {
        BCommand subscription(CStreamManager::kTypeSubscription, BCommand::ClassMeeting);
        subscription.SetParamBuffer(CStreamManager::kParamSource, kPartner.ToBuffer());
        subscription.SetParamU32(CStreamManager::kParamError, 0);
        subscription.SetParamU32(CStreamManager::kParamStreamId, streamId);
        subscription.SetParamBool(CStreamManager::kParamSubscribed, subscribed);
        subscription.SetParamBuffer(CStreamManager::kParamTarget, kOwn.ToBuffer());
        manager->StreamSubscribed(subscription);
    }

    // The packet number the stream takes next in order (1 for the unregistered ID).
    uint32_t NextPacketId(uint32_t streamId)
    {
        if (streamId == kUnregisteredStream)
            return 1;
        const auto& stream = streams[streamId == kPlainStream ? 0 : 1];
        std::lock_guard lock(*stream->mutex);
        return stream->LastPacketID + 1;
    }

    rdhelper::CCommand SealedPacket(uint32_t streamId, uint32_t packetId, uint16_t flags, uint32_t extraHeader,
                                    const uint8_t* payload, size_t length)
    {
        const uint32_t headerLength = CStreamManager::kStreamHeaderSize + extraHeader;
        std::vector<uint8_t> data(headerLength + length, 0);
        rdhelper::WriteLittleEndian<uint16_t>(data.data(), uint16_t(headerLength));
        rdhelper::WriteLittleEndian<uint16_t>(data.data() + 2, flags);
        rdhelper::WriteLittleEndian<uint32_t>(data.data() + 4, packetId);
        rdhelper::WriteLittleEndian<uint32_t>(data.data() + 8, streamId);
        std::copy(payload, payload + length, data.begin() + headerLength);
        sealer.Crypt(data.data() + headerLength, uint32_t(length), (uint64_t{streamId} << 32) | packetId);
        return rdhelper::CCommand(rdhelper::CMD_DATA_STREAM, data.data(), uint32_t(data.size()));
    }

    void Reset()
    {
        for (const auto& stream : streams) {
            std::lock_guard lock(*stream->mutex);
            const bool plain = stream->value105 == CDataStreamIn::kNoCompression;
            const auto mode = plain ? rdhelper::CStreamData::ModePlain : rdhelper::CStreamData::ModeInflate;
            stream->Parser = std::make_shared<rdhelper::BCommandStreamReader>(
                std::make_shared<rdhelper::CStreamData>(mode, stream->value105));
            stream->LastPacketID = 0;
            stream->Cache = std::make_shared<rdnetwork::CPacketCache>();
            stream->Subscribed = true;
        }
        manager->AdoptAnticipatedPackets(scratch, kUnregisteredStream);
        scratch.Cache.reset();
    }
};

PacketFixture& SharedPackets()
{
    static PacketFixture* fixture = new PacketFixture;
    return *fixture;
}

} // namespace datastreampacketfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    datastreampacketfuzz::SharedPackets();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace datastreampacketfuzz;
    PacketFixture& fixture = SharedPackets();
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t kind = data[at];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        // A copy of exactly the record's size, so that reading past it is caught.
        std::vector<uint8_t> body(data + at + 2, data + at + 2 + length);
        at += 2 + length;
        const uint32_t choice = (kind >> 2) & 3;
        const uint32_t streamId = choice == 1 ? kDeflateStream : choice == 2 ? kUnregisteredStream : kPlainStream;
        switch (kind & 3) {
        case 0:
        case 3: {
            const bool absolute = (kind & 3) == 3;
            const size_t header = absolute ? 5 : 2;
            if (body.size() < header)
                break;
            const uint32_t packetId = absolute ? rdhelper::ReadLittleEndian<uint32_t>(body.data() + 1)
                                               : fixture.NextPacketId(streamId) + uint32_t(int32_t(int8_t(body[1])));
            const rdhelper::CCommand packet = fixture.SealedPacket(streamId, packetId, body[0], (kind >> 4) & 3,
                                                                   body.data() + header, body.size() - header);
            fixture.manager->IncomingStreamCommand(packet, false);
            break;
        }
        case 1: {
            if (body.size() >= 12)
                rdhelper::WriteLittleEndian<uint32_t>(body.data() + 8, streamId);
            const rdhelper::CCommand packet(rdhelper::CMD_DATA_STREAM, body.data(), uint32_t(body.size()));
            fixture.manager->IncomingStreamCommand(packet, false);
            break;
        }
        case 2:
            fixture.Subscribe(streamId, (kind & 0x10) != 0);
            break;
        }
    }
    fixture.Reset();
    return 0;
}
