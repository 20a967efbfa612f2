#include "network/AcceptRequestConnect.h"

#include "core/LittleEndian.h"
#include "core/Logging.h"

#include <boost/format.hpp>

#include <algorithm>
#include <mutex>
#include <utility>

namespace rdhelper {

tRequestConnect tRequestConnect::Outgoing(uint32_t sourceClientID, uint32_t remoteClientID, uint8_t gatewayKind,
                                          uint32_t actionID)
{
    tRequestConnect request;
    WriteLittleEndian(request.bytes.data() + kSourceClientIdOffset, sourceClientID);
    WriteLittleEndian(request.bytes.data() + kRemoteClientIdOffset, remoteClientID);
    request.bytes[kGatewayKindOffset] = gatewayKind;
    WriteLittleEndian(request.bytes.data() + kActionIdOffset, actionID);
    return request;
}

std::optional<tRequestConnect> tRequestConnect::FromBytes(const uint8_t* data, std::size_t length)
{
    if (!data || length < kSize)
        return std::nullopt;
    tRequestConnect request;
    std::copy_n(data, kSize, request.bytes.begin());
    return request;
}

uint32_t tRequestConnect::SourceClientID() const
{
    return ReadLittleEndian<uint32_t>(bytes.data() + kSourceClientIdOffset);
}

uint32_t tRequestConnect::RemoteClientID() const
{
    return ReadLittleEndian<uint32_t>(bytes.data() + kRemoteClientIdOffset);
}

uint8_t tRequestConnect::GatewayKind() const { return bytes[kGatewayKindOffset]; }

uint32_t tRequestConnect::ActionID() const { return ReadLittleEndian<uint32_t>(bytes.data() + kActionIdOffset); }

std::string tRequestConnect::RouterAddress() const
{
    const auto field = bytes.begin() + kRouterAddressOffset;
    return std::string(field, std::find(field, field + kRouterAddressMaxLength, uint8_t(0)));
}

} // namespace rdhelper

namespace rdnetwork {

namespace {

std::mutex g_Lock;
AcceptRequestConnectFunction g_Function;

AcceptRequestConnectFunction Installed()
{
    std::lock_guard held(g_Lock);
    return g_Function;
}

} // namespace

void SetAcceptRequestConnect(AcceptRequestConnectFunction function)
{
    AcceptRequestConnectFunction previous;
    std::lock_guard held(g_Lock);
    previous = std::exchange(g_Function, std::move(function));
}

void AcceptRequestConnect(const rdhelper::tRequestConnect& request, uint32_t ownID, uint32_t partnerID,
                          AccountAccessData& access, rdhelper::ByteArrayTuple& connectData,
                          rdhelper::ByteArrayTuple& extraData, std::optional<uint32_t>& presetValue,
                          uint32_t actionID)
{
    const AcceptRequestConnectFunction accept = Installed();
    if (!accept) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"AcceptRequestConnect: no incoming session set-up, request of %1% for %2% dropped") %
                   partnerID % ownID);
        return;
    }
    accept(request, ownID, partnerID, access, connectData, extraData, presetValue, actionID);
}

} // namespace rdnetwork
