// The files a program's usage text names: where this run's settings and log are.
#pragma once

#include "core/CLogging.h"
#include "core/TextConversion.h"
#include "platform/Paths.h"
#include "settings/StoragePlist.h"

#include <string>

namespace rdapp {

// As root the machine settings are the machine-wide domain; otherwise the user's own copy of it.
inline std::string MachineSettingsFile()
{
    using rdhelper::StoragePlist;
    using rdplatform::Paths;
    const auto major = StoragePlist::kMajorVersion;
    return StoragePlist::UsesMachineWideDomain()
               ? (Paths::MachineConfigFolder() / (StoragePlist::DomainName(major, false) + ".plist")).string()
               : (Paths::UserConfigFolder() / (StoragePlist::DomainName(major, true) + ".plist")).string();
}

inline std::string LogFile()
{
    using rdplatform::Paths;
    return ((rdhelper::StoragePlist::UsesMachineWideDomain() ? Paths::MachineLogFolder() : Paths::UserStateFolder()) /
            rdhelper::WStringToUtf8(rdhelper::CLogging::GetLogFileName()))
        .string();
}

} // namespace rdapp
