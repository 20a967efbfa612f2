// A sequence of legacy data commands, session-mode and partner-reconnect commands from the
// partner, fed to one fresh session record's command receiver. Each record of the input is a
// kind byte, a length byte and that many payload bytes. The receiver must never let its last
// delivered id go back, and its reorder queue must never hold more than the window.
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "crypto/CAESEncryption.h"
#include "network/CCommandReceiver.h"
#include "network/DataCmdSender.h"
#include "network/PacketQueue.h"
#include "network/PacketTracer.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using rdnetwork::LegacyDataCmdReceiver;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return 0;
}

namespace {

// Kinds 0 to 6 are command types; 7 is what session control does for a reconnect in state 1;
// 8 cycles the encryption status through 0 to 3.
constexpr uint16_t kTypes[] = {rdhelper::CMD_DATA3,         rdhelper::CMD_DATA3_ENCRYPTED,
                               rdhelper::CMD_DATA4,         rdhelper::CMD_DATA3_RESENDPACKETS,
                               rdhelper::CMD_DATA3_ACKPACKET, rdhelper::CMD_SESSIONMODE,
                               rdhelper::CMD_PARTNERRECONNECT};
constexpr uint8_t kKindCount = 9;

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdnetwork::RDSessionInformationManager registry;
    const auto session = registry.CreateSession(0);
    session->EncryptionStatus = 1;
    session->PartnerProtocolVersion = 35;
    const std::vector<uint8_t> key(rdhelper::CAESEncryption::KeyMaterialSize, 0x5A);
    auto sessionKey = std::make_shared<rdhelper::CAESEncryption>();
    sessionKey->SetKey2(key.data(), uint32_t(key.size()));
    session->SessionKey = sessionKey;
    // Something for resend requests to find.
    for (int32_t id = 1; id <= 8; ++id)
        session->LegacyDataCmdSenderMember->GetSendQueue().Add(id, key.data(), uint32_t(id), 136, true, false);

    Run(*session, data, size);

    session->LegacyDataCmdReceiverMember->Shutdown();
    session->LegacyDataCmdSenderMember->Shutdown();
    return 0;
}
