// Domain-level operations of the preference files that the interface side and the storage
// factory use: whether a domain holds a key or any settings at all, the import of the previous
// major version's domain, and the clean-up of the previous version's stored password.
#pragma once

#include "settings/StoragePlistBase.h"

#include <chrono>
#include <string>

namespace rdhelper {

class StoragePlistImport {
public:
    static bool hasKey(const std::string& key, const std::string& applicationID, PreferenceUser userName,
                       PreferenceHost hostName);
    // True when the domain holds more than one key.
    static bool storagePlistExists(const std::string& applicationID, PreferenceUser userName, PreferenceHost hostName);
    // Copies every key of the previous version's domain into `applicationID` unless that holds
    // more than one key, or (unforced) the old domain holds "Always_Online". True when it copied.
    static bool storagePlistImport(const std::string& applicationID, PreferenceUser userName, PreferenceHost hostName,
                                   const std::string& leagcyName, bool force);
    // Drops the previous version's stored password, keeping it as the exported password only when
    // the "Date" stamp beside it is less than two hours old.
    static void storagePlistMoveOldPWD(const std::string& applicationID, PreferenceUser userName,
                                       PreferenceHost hostName,
                                       std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    // A "Date" value as the previous version wrote it: a plist date, or text such as
    // "2024-05-01 13:45:00 +0200", "2024-05-01T11:45:00Z", "2024-05-01 13:45:00" (local time) or
    // "2024-05-01". Nothing for other text.
    static std::optional<std::chrono::system_clock::time_point> ParseDate(const rdplatform::PreferenceValue& value);
};

} // namespace rdhelper
