// A sequence of legacy data commands, session-mode and partner-reconnect commands from the
// partner, fed to a session record's command receiver. Each record of the input is a kind byte,
// a length byte and that many payload bytes. The receiver must never let its last delivered id
// go back, and its reorder queue must never hold more than the window.
//
// One record serves every input: making its 28 members took most of each input's time. Each input
// puts back what it changed, so the next starts from the record as it was made. It does so at its
// own end: what it freed (acknowledged packets) is made again within the same input, which leaves
// its allocations balanced and keeps libFuzzer from taking it for a leak.
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "crypto/CAESEncryption.h"
#include "network/CCommandReceiver.h"
#include "network/DataCmdSender.h"
#include "network/PacketQueue.h"
#include "network/PacketTracer.h"
#include "network/RDCommandSender.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using rdnetwork::LegacyDataCmdReceiver;

namespace {

// Kinds 0 to 6 are command types; 7 is what session control does for a reconnect in state 1;
// 8 cycles the encryption status through 0 to 3.
constexpr uint16_t kTypes[] = {rdhelper::CMD_DATA3,         rdhelper::CMD_DATA3_ENCRYPTED,
                               rdhelper::CMD_DATA4,         rdhelper::CMD_DATA3_RESENDPACKETS,
                               rdhelper::CMD_DATA3_ACKPACKET, rdhelper::CMD_SESSIONMODE,
                               rdhelper::CMD_PARTNERRECONNECT};
constexpr uint8_t kKindCount = 9;

constexpr uint8_t kKeyByte = 0x5A;
// The key material's IV is kKeyByte throughout, so its first eight bytes read as this stream
// position: a resynchronisation at it puts the incoming key stream back at its start.
constexpr uint64_t kIvPosition = 0x5A5A5A5A5A5A5A5Aull;
constexpr int32_t kSentPackets = 8;

struct Fixture {
    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> session = registry.CreateSession(0);
    std::shared_ptr<rdhelper::CAESEncryption> sessionKey = std::make_shared<rdhelper::CAESEncryption>();
    const std::vector<uint8_t> key = std::vector<uint8_t>(rdhelper::CAESEncryption::KeyMaterialSize, kKeyByte);

    Fixture()
    {
        session->PartnerProtocolVersion = 35;
        sessionKey->SetKey2(key.data(), uint32_t(key.size()));
        session->SessionKey = sessionKey;
        // What the rebuilt partner commands make the session answer would wait in a send stream
        // for good: this record has no transport. The sender's own target covers sending.
        session->RDCommandSenderMember->FilterSignal.connect([](rdhelper::BCommand&) { return true; });
    }

    // What the inputs change: the encryption status, the session mode, the packet counters, the
    // receiver's reorder queue, accumulator and out-of-window flag, the send queue (acknowledged
    // packets leave it) and the position of the incoming key stream. No input starts a timer or
    // sends anything that would need putting back: the record has no transport and no direct UDP
    // carrier.
    void Reset()
    {
        rdnetwork::RDSessionInformation& s = *session;
        s.EncryptionStatus = 1;
        s.SessionMode = {};
        s.PacketTracerInstance = std::make_shared<rdnetwork::PacketTracerImpl>();
        // A fresh receiver is the one reset of its queue, accumulator and flag. It is not
        // initialised: its check timer only asks for missing packets over the direct UDP carrier.
        s.LegacyDataCmdReceiverMember = std::make_unique<LegacyDataCmdReceiver>(s);
        // Something for resend requests to find; an id still queued is left as it is.
        rdnetwork::PacketQueue& sent = s.LegacyDataCmdSenderMember->GetSendQueue();
        for (int32_t id = 1; id <= kSentPackets; ++id)
            sent.Add(id, key.data(), uint32_t(id), 136, true, false);
        sessionKey->Crypt2(nullptr, 0, kIvPosition);
    }
};

Fixture& Shared()
{
    static Fixture* fixture = new Fixture;
    return *fixture;
}

void Run(rdnetwork::RDSessionInformation& session, const uint8_t* data, size_t size)
{
    LegacyDataCmdReceiver& receiver = *session.LegacyDataCmdReceiverMember;
    rdnetwork::PacketTracer& tracer = *session.PacketTracerInstance;
    int32_t lastReceived = tracer.LastPacketReceived();
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t kind = data[at] % kKindCount;
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        // A copy of exactly the payload's size, so that reading past it is caught.
        const std::vector<uint8_t> payload(data + at + 2, data + at + 2 + length);
        at += 2 + length;
        if (kind == 7) {
            receiver.AcceptNextPacketOutOfWindow();
        } else if (kind == 8) {
            session.EncryptionStatus = (session.EncryptionStatus.load() + 1) % 4;
        } else {
            const rdhelper::CCommand command(kTypes[kind], payload.data(), uint32_t(payload.size()));
            session.CCommandReceiverMember->ReceiveCCommand(command);
        }
        if (tracer.LastPacketReceived() < lastReceived)
            std::abort();
        lastReceived = tracer.LastPacketReceived();
        if (receiver.GetReorderQueue().Count() > size_t(LegacyDataCmdReceiver::kReorderWindow))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    // The record is made before the first input, so that what it keeps for the whole run is not
    // taken for an input's leak.
    Shared().Reset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fixture& fixture = Shared();
    Run(*fixture.session, data, size);
    fixture.Reset();
    return 0;
}
