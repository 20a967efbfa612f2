#include "network/MIDHandlingHardware.h"

#include "core/Logging.h"
#include "core/PlatformSerialNumber.h"
#include "core/TextConversion.h"
#include "platform/MachineIdentity.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>

namespace rdhelper {

namespace {
// The result of a hardware read that found nothing.
constexpr int kGeneralFailure = 5;
constexpr uint32_t kAddressSize = 6;
} // namespace

std::wstring MIDHandlingHardware::GetText()
{
    return GetPrimaryMACAddressText() + L"_" + GetPlatformSerialNumber() + Suffix;
}

std::wstring MIDHandlingHardware::GetPrimaryMACAddressText()
{
    std::vector<std::string> interfaces;
    int code = FindEthernetInterfaces(interfaces);
    if (code != 0) {
        // A machine without a default route is no fault; the identifier is asked for on every
        // attempt to go online, so no warning either.
        RD_LOG(LogLevel::Info, L"FindEthernetInterfaces returned " + std::to_wstring(code));
        return {};
    }
    uint8_t address[kAddressSize];
    code = GetMACAddress(interfaces, address, kAddressSize);
    if (code != 0) {
        RD_LOG(LogLevel::Info, L"GetMACAddress returned " + std::to_wstring(code));
        return {};
    }
    std::wstring text = L"0x";
    const wchar_t* digits = L"0123456789abcdef";
    for (uint8_t byte : address) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

int MIDHandlingHardware::FindEthernetInterfaces(std::vector<std::string>& interfaces)
{
    interfaces.clear();
    std::string name;
    const int code = rdplatform::PrimaryInterface(name);
    if (code == 0 && !name.empty())
        interfaces.push_back(name);
    return code;
}

int MIDHandlingHardware::GetMACAddress(const std::vector<std::string>& interfaces, uint8_t* buffer, uint32_t length)
{
    int code = kGeneralFailure;
    if (uint8_t(length) < kAddressSize)
        return code;
    std::memset(buffer, 0, length);
    for (const std::string& name : interfaces) {
        std::optional<rdplatform::HardwareAddress> address;
        code = rdplatform::InterfaceHardwareAddress(name, address);
        if (code != 0) {
            RD_LOG(LogLevel::Error, boost::wformat(L"MIDHandlingHardware::GetMACAddress: reading the address of %1% returned %2%") %
                                        Utf8ToWString(name) % code);
            continue;
        }
        if (address)
            std::copy(address->begin(), address->end(), buffer);
    }
    return code;
}

} // namespace rdhelper
