// Feeds arbitrary bytes as a partner's Init command to the manager's routing and the send-file
// module's reading. Both must agree on what they accept, and what they accept must be an Init the
// writer would have made: a non-zero identifier of a known feature.
#include "core/BCommand.h"
#include "data/DataTransceiverCommands.h"
#include "DataTransceiverFuzzSetup.h"

using rdfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace dt = rddatatransceiver;
    rdhelper::BCommand command;
    if (!rdfuzz::WholeCommandOfInput(data, size, command))
        return 0;
    rdhelper::LogRepeatLimiter limiter([] { return std::wstring(L"fuzz"); });
    const auto route = dt::RouteInit(command);
    const auto sendFile = dt::ReadSendFileInit(command, &limiter);
    if (route) {
        Check(route->transceiverId != 0);
        Check(route->feature == dt::TransceiverFeature::FileBox || route->feature == dt::TransceiverFeature::SendFile);
        // Written back, the Init routes the same way.
        const auto again = dt::RouteInit(dt::MakeInit(route->transceiverId, route->feature, false));
        Check(again && again->transceiverId == route->transceiverId && again->feature == route->feature);
    }
    // The send-file module takes exactly the send-file Inits the manager routes to it.
    Check(sendFile.has_value() == (route && route->feature == dt::TransceiverFeature::SendFile));
    if (sendFile)
        Check(*sendFile == route->transceiverId);
    return 0;
}
