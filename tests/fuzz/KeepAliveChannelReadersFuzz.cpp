// What the router sends on the keep-alive channel, read the way the channel's handler reads it:
// the same bytes as a connection request, as an order to log in again and as a route request.
// Each reader must stay within the payload and within the request's address field, and what it
// gives must be what the bytes say.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/LittleEndian.h"
#include "network/CProcessCommandHandlerKeepAliveClient.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using Handler = rdnetwork::CProcessCommandHandlerKeepAliveClient;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return 0;
}

namespace {

void CheckRequestConnect(const uint8_t* data, uint32_t length)
{
    // A copy of exactly the payload's size, so that reading past it is caught.
    const std::vector<uint8_t> payload(data, data + length);
    const auto request = Handler::ReadRequestConnect(payload.data(), length);
    if (length < Handler::kRequestConnectSize) {
        if (request)
            std::abort();
        return;
    }
    if (!request || std::memcmp(request->record.bytes.data(), data, Handler::kRequestConnectSize) != 0)
        std::abort();
    if (request->sourceClientId != rdhelper::ReadLittleEndian<uint32_t>(data) ||
        request->actionValue != rdhelper::ReadLittleEndian<uint32_t>(data + Handler::kActionValueOffset))
        std::abort();
    // At most the field less its last byte, up to the first zero.
    const uint8_t* field = data + Handler::kRouterAddressOffset;
    const std::size_t expected =
        std::size_t(std::find(field, field + Handler::kRouterAddressSize - 1, uint8_t(0)) - field);
    if (request->routerAddress.size() != expected || std::memcmp(request->routerAddress.data(), field, expected) != 0)
        std::abort();
}

void CheckNewMasterLogin(const uint8_t* data, uint32_t length)
{
    const std::vector<uint8_t> payload(data, data + length);
    const auto order = Handler::ReadNewMasterLogin(payload.data(), length);
    if (bool(order) != (length > 3) || (order && bool(order->flags) != (length > 7)))
        std::abort();
}

void CheckRouteRequest(const uint8_t* data, uint32_t length)
{
    rdhelper::BCommand command;
    try {
        command.Deserialize(data, static_cast<int32_t>(length));
    } catch (const std::exception&) {
        return;
    }
    Handler::RouteRequest request;
    if (Handler::ReadRouteRequest(command, request) != Handler::RouteRequestFault::None)
        return;
    const uint8_t* record = request.connect.record.bytes.data();
    if (request.connect.sourceClientId == 0 || request.connect.remoteClientId == 0 ||
        rdhelper::ReadLittleEndian<uint32_t>(record) != request.connect.sourceClientId ||
        rdhelper::ReadLittleEndian<uint32_t>(record + 4) != request.connect.remoteClientId)
        std::abort();
    // The address field always ends in two zero bytes.
    const uint8_t* fieldEnd = record + Handler::kRouterAddressOffset + Handler::kRouterAddressSize;
    if (fieldEnd[-1] != 0 || fieldEnd[-2] != 0 ||
        request.connect.routerAddress.size() > Handler::kRouteAddressCopyLimit)
        std::abort();
    if (bool(request.presetValue) != (command.GetParamU32(11).length != 0))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(size, 1 << 20));
    CheckRequestConnect(data, length);
    CheckNewMasterLogin(data, length);
    CheckRouteRequest(data, length);
    return 0;
}
