#include "network/CarrierControl.h"

#include "core/CCommandType.h"
#include "transport/Carrier.h"
#include "transport/RemoteSession.h"

namespace rdnetwork {
namespace {

std::wstring KindName(const rdasiolib::Carrier& carrier)
{
    return rdhelper::CarrierProtocolName(static_cast<rdhelper::CarrierProtocol>(carrier.GetTransportKind()));
}

std::wstring DescribeCarrier(const rdasiolib::Carrier& carrier, bool udpRuns)
{
    std::wstring text = KindName(carrier);
    if (udpRuns && carrier.GetCarrierKind() == rdhelper::CarrierType::Router)
        text += L"+UDP";
    return text;
}

} // namespace

std::shared_ptr<rdasiolib::RemoteSession> CarrierControl::LockSession() const
{
    return m_owner->GetRemoteSession().lock();
}

std::shared_ptr<rdasiolib::Carrier> CarrierControl::GetCarrier(int32_t selector) const
{
    const auto session = LockSession();
    if (!session || selector < 0)
        return nullptr;
    return session->GetCarrier(static_cast<uint32_t>(selector));
}

int32_t CarrierControl::GetActiveCarrierType() const
{
    const auto session = LockSession();
    return session ? session->GetActiveCarrierType() : 0;
}

void CarrierControl::RequestCarrier(int32_t carrierIndex, int32_t value)
{
    if (const auto session = LockSession())
        session->RequestCarrier(static_cast<rdhelper::CarrierType>(carrierIndex), value != 0);
}

std::wstring CarrierControl::GetCarrierDescription() const
{
    const auto session = LockSession();
    if (!session)
        return {};
    const auto active = session->GetCarrier(kSelectorActive);
    const auto other = session->GetCarrier(kSelectorOther);
    const bool udpRuns = session->GetCarrier(kSelectorUdp) != nullptr;
    std::wstring text;
    if (active)
        text += DescribeCarrier(*active, udpRuns);
    if (other)
        text += L" (" + DescribeCarrier(*other, udpRuns) + L")";
    return text;
}

} // namespace rdnetwork
