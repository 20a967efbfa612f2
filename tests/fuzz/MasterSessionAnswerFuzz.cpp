// Reads an arbitrary master answer as the master-connect handler does, then as the answer to a
// route, instant-support, meeting, server-unavailable, key and ping request; the first byte picks
// the envelope's code and the instant-support flag. Nothing may crash, and every answer must keep
// to its codes.
#include "core/MasterResponse.h"
#include "network/CMasterConnectorAsio.h"
#include "transport/CProcessCommandHandlerMasterConnect.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using rdasiolib::CProcessCommandHandlerMasterConnect;
    using rdnetwork::CMasterConnectorAsio;
    using rdnetwork::RouteAnswerBase;
    if (size == 0)
        return 0;
    const bool envelopeFailed = data[0] & 1;
    const bool extended = data[0] & 2;
    rdhelper::MasterResponse answer = CProcessCommandHandlerMasterConnect::ParseAnswer(data + 1, uint32_t(size - 1));
    if (envelopeFailed)
        answer.code = CProcessCommandHandlerMasterConnect::kCodeTimeout;
    const bool failed = answer.code != 0;

    const auto route = CMasterConnectorAsio::HandleMasterResponseRequestRoute(answer);
    if (route.code < RouteAnswerBase::kConnect || route.code > RouteAnswerBase::kFailure ||
        (failed && route.code != RouteAnswerBase::kFailure) ||
        route.routerAddress.find(rdhelper::MasterResponse::kFieldSeparator) != std::wstring::npos)
        std::abort();
    if (!route.binaryData.empty() &&
        (route.binaryFlag == 0 || route.binaryData.length != answer.dataLength ||
         std::memcmp(route.binaryData.data.get(), answer.data.get(), answer.dataLength) != 0))
        std::abort();

    const auto support = CMasterConnectorAsio::HandleMasterResponseRequestInstantSupport(extended, answer);
    if (support.code != route.code || support.routerAddress != route.routerAddress ||
        (!extended && (support.value2 || support.value3 || support.valueC || support.valueD || support.byteA ||
                       support.byteB || support.value13 || support.value14 || !support.streamSettings.empty())))
        std::abort();

    const auto meeting = CMasterConnectorAsio::HandleMasterResponseConnectToMeeting(answer);
    if (meeting.code != (route.code == RouteAnswerBase::kFailure && !failed ? 0 : route.code))
        std::abort();

    const auto unavailable = CMasterConnectorAsio::HandleMasterResponseServerUnavailable(answer);
    const auto key = CMasterConnectorAsio::HandleMasterResponseGetPublicKey(answer);
    if ((failed && (unavailable.code != 2 || key.code != 3)) || (key.code != 1 && !key.keyData.empty()))
        std::abort();
    (void)CMasterConnectorAsio::HandleMasterResponseGetSignatureKey(answer);
    CMasterConnectorAsio::HandleMasterResponsePingClient(answer);
    return 0;
}
