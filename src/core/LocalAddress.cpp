#include "core/LocalAddress.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "platform/LocalNetwork.h"

#include <boost/format.hpp>
#include <boost/lexical_cast.hpp>

namespace rdhelper {

namespace {

constexpr uint32_t kMaxGroupDigits = 3;
constexpr uint32_t kDotsInAddress = 3;

} // namespace

std::wstring GetHostPart(const std::wstring& address)
{
    const size_t colon = address.rfind(L':');
    return colon == std::wstring::npos ? address : address.substr(0, colon);
}

std::wstring IPv4ToString(uint32_t address)
{
    return (boost::wformat(L"%1%.%2%.%3%.%4%") % (address >> 24) % ((address >> 16) & 0xFF) %
            ((address >> 8) & 0xFF) % (address & 0xFF))
        .str();
}

uint32_t ParseIPv4(const std::wstring& text)
{
    uint32_t result = 0;
    uint32_t group = 0;
    uint32_t digits = 0;
    uint32_t dots = 0;
    for (const wchar_t c : text) {
        if (c == L' ' || c == L'\t')
            continue;
        if (c >= L'0' && c <= L'9') {
            if (++digits > kMaxGroupDigits)
                return 0;
            group = group * 10 + static_cast<uint32_t>(c - L'0');
        } else if (c == L'.') {
            if (digits == 0 || group > 255 || ++dots > kDotsInAddress)
                return 0;
            result = result * 256 + group;
            group = 0;
            digits = 0;
        } else {
            return 0;
        }
    }
    if (digits == 0 || group > 255 || dots != kDotsInAddress)
        return 0;
    return result * 256 + group;
}

bool IsPrivateAddress(uint32_t address)
{
    return (address & 0xFFFF0000u) == 0xC0A80000u    // 192.168.0.0/16
           || (address & 0xFFF00000u) == 0xAC100000u // 172.16.0.0/12
           || (address & 0xFF000000u) == 0x0A000000u // 10.0.0.0/8
           || (address & 0xFF000000u) == 0x7F000000u // 127.0.0.0/8
           || (address & 0xFFFF0000u) == 0xA9FE0000u; // 169.254.0.0/16
}

bool IsPrivateAddressText(const std::wstring& text)
{
    for (const wchar_t* prefix : {L"127.", L"192.168.", L"10.", L"169.254."})
        if (text.starts_with(prefix))
            return true;
    for (int second = 16; second <= 31; ++second)
        if (text.starts_with(L"172." + std::to_wstring(second) + L"."))
            return true;
    return false;
}

std::wstring GetLocalIPListText(uint32_t limit)
{
    std::vector<std::wstring> addresses = LocalIPVector();
    if (limit != 0 && limit < addresses.size())
        addresses.resize(limit);
    std::wstring text;
    for (const std::wstring& address : addresses) {
        if (!text.empty())
            text += L',';
        text += address;
    }
    return text;
}

uint32_t GetLocalIPv4()
{
    uint32_t address = 0;
    for (const std::wstring& text : LocalIPVector()) {
        address = ParseIPv4(text);
        if ((address >> 24) != 7)
            return address;
    }
    return address;
}

} // namespace rdhelper

std::optional<uint16_t> GetPortFromIP(const std::wstring& address)
{
    const size_t colon = address.rfind(L':');
    if (colon == std::wstring::npos)
        return std::nullopt;
    try {
        // boost 1.74's conversion overflows an int on some characters that are no digits before
        // it refuses them; such a text is refused here the way the conversion would refuse it.
        const std::wstring port = address.substr(colon + 1);
        const size_t digits = !port.empty() && (port[0] == L'+' || port[0] == L'-') ? 1 : 0;
        if (port.find_first_not_of(L"0123456789", digits) != std::wstring::npos)
            throw boost::bad_lexical_cast(typeid(std::wstring), typeid(uint16_t));
        return boost::lexical_cast<uint16_t>(port);
    } catch (const std::exception& e) {
        if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Error)
            rdhelper::LogException(L"GetPortFromIP()", e);
        return std::nullopt;
    }
}

std::vector<std::wstring> LocalIPVector()
{
    std::vector<std::string> addresses;
    int error = 0;
    if (!rdplatform::ListLocalIPv4Addresses(addresses, error)) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"LocalIPVector: getifaddrs failed with error %1%") % error);
        return {};
    }
    std::vector<std::wstring> texts;
    texts.reserve(addresses.size());
    for (const std::string& address : addresses)
        texts.push_back(rdhelper::Utf8ToWString(address));
    return texts;
}

std::wstring GetHostName()
{
    std::string name;
    int error = 0;
    if (!rdplatform::ReadHostName(name, error))
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"GetHostName: gethostname failed with error %1%") % error);
    return rdhelper::Utf8ToWString(name);
}
