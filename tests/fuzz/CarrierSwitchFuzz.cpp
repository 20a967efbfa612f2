// Arbitrary CMD_CARRIER_SWITCH payloads into the routed session's command handler, on a session
// without carriers. The input is a sequence of records: a length byte and that many payload
// bytes. A payload shorter than the switch record is dropped; the others reach the carrier switch,
// whose answers find no carrier to go out on. Nothing may fault.
#include "RoutedSessionRun.h"
#include "StrandPool.h"
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "ipc/CStrand.h"
#include "network/CommandHandlerRouting.h"
#include "transport/CarrierProducerContainer.h"
#include "transport/RemoteSession.h"

#include <cstdint>
#include <functional>
#include <future>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::FillStrandPool();
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::shared_ptr<rdasiolib::RemoteSession> session = rdfuzz::MakeRoutedSession();
    auto* handler = session->GetProcessCommandHandler();
    rdfuzz::RunOnStrand(session->GetStrand(), [&] {
        for (size_t position = 0; position < size;) {
            const size_t length = std::min<size_t>(data[position], size - position - 1);
            const rdhelper::CCommand command(rdhelper::CMD_CARRIER_SWITCH, data + position + 1, uint32_t(length));
            position += 1 + length;
            handler->ProcessGatewayCommand(command, rdhelper::CarrierType::Router, nullptr);
        }
    });
    // The switch runs posted on the strand: it finishes before the session goes.
    for (int round = 0; round < 4; ++round)
        rdfuzz::RunOnStrand(session->GetStrand(), [] {});
    return 0;
}
