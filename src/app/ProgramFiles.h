// The files a program's usage text names: where this run's settings and log are.
#pragma once

#include "core/CLogging.h"
#include "core/TextConversion.h"
#include "platform/Paths.h"
#include "settings/StoragePlistOSX.h"

#include <string>

namespace rdapp {

// As root the machine settings are the machine-wide domain; otherwise the user's own copy of it.
inline std::string MachineSettingsFile()
{
    using rdhelper::StoragePlistOSX;
    using rdplatform::Paths;
    const auto major = StoragePlistOSX::kMajorVersion;
    return StoragePlistOSX::UsesMachineWideDomain()
               ? (Paths::MachineConfigFolder() / (StoragePlistOSX::DomainName(major, false) + ".plist")).string()
               : (Paths::UserConfigFolder() / (StoragePlistOSX::DomainName(major, true) + ".plist")).string();
}

inline std::string LogFile()
{
    using rdplatform::Paths;
    return ((rdhelper::StoragePlistOSX::UsesMachineWideDomain() ? Paths::MachineLogFolder() : Paths::UserStateFolder()) /
            rdhelper::WStringToUtf8(rdhelper::CLogging::GetLogFileName()))
        .string();
}

} // namespace rdapp
