#include "network/SendStatusText.h"

#include "core/TextConversion.h"
#include "network/CInterProcessNetwork.h"
#include "network/NetworkSingletons.h"

namespace rdnetwork {

void SendStatusText(int32_t osSession, uint32_t kind, const std::string& textId, const std::wstring& first,
                    const std::wstring& second)
{
    if (const auto network = InterProcessNetworkInstance.Get())
        network->SendStatusMessage(osSession, kind, rdhelper::Utf8ToWString(textId), first, second);
}

void SendStatusTextInfo(int32_t osSession, const std::string& textId, const std::wstring& first,
                        const std::wstring& second)
{
    SendStatusText(osSession, kStatusTextInfo, textId, first, second);
}

void SendStatusTextError(int32_t osSession, const std::string& textId, const std::wstring& first,
                         const std::wstring& second)
{
    SendStatusText(osSession, kStatusTextError, textId, first, second);
}

} // namespace rdnetwork
