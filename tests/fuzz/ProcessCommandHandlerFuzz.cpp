// Arbitrary received commands into the command handler of one session with the servers. The
// input is a byte that picks the session's direction and whether the partner announced router
// commands, then frames of a 16-bit type, a 16-bit length and that many payload bytes. Whatever
// arrives, nothing may fault, and once the session knows its partner's client ID it keeps it.
#include "../support/SilentRemoteSession.h"
#include "StrandPool.h"
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "core/LittleEndian.h"
#include "core/RCmdAckMap.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "transport/IProcessCommandHandler.h"
#include "transport/RemoteSession.h"

#include <cstdint>
#include <cstdlib>

namespace {

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::FillStrandPool();
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    using rdasiolib::RemoteSession;
    rdtest::SilentRemoteSession session((data[0] & 1) ? RemoteSession::Dir_Incoming : RemoteSession::Dir_Outgoing);
    if (data[0] & 2)
        session.SetPartnerFlags(RemoteSession::kPartnerFlagRouterCommands);
    {
        rdasiolib::IProcessCommandHandler handler(session);
        uint32_t knownId = 0;
        size_t position = 1;
        while (size - position >= 4) {
            const uint16_t type = rdhelper::ReadLittleEndian<uint16_t>(data + position);
            const uint32_t length =
                std::min<size_t>(rdhelper::ReadLittleEndian<uint16_t>(data + position + 2), size - position - 4);
            position += 4;
            const rdhelper::CCommand command(type, data + position, length);
            position += length;
            handler.ProcessGatewayCommand(command, rdhelper::CarrierType::Router, nullptr);
            if (knownId != 0 && session.GetClientID() != knownId)
                std::abort();
            knownId = session.GetClientID();
        }
    }
    // Acknowledgement answers are posted to the I/O service; nothing waits for them here.
    rdhelper::RCmdAckMap::ClearAll();
    return 0;
}
