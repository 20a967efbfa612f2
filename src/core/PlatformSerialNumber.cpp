#include "core/PlatformSerialNumber.h"

#include "core/TextConversion.h"
#include "platform/MachineIdentity.h"

namespace rdhelper {

std::wstring GetPlatformSerialNumber()
{
    if (const auto serial = rdplatform::PlatformSerialNumber())
        return Utf8ToWString(*serial);
    return UnknownPlatformSerialNumber;
}

} // namespace rdhelper
