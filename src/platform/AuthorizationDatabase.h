// The machine's authorization rights: one dictionary per right name, kept as a property list of
// our own ("authorization.plist" in the machine's configuration folder, which only root can
// change). The login screen's check reads the mechanisms of its right from here. A right the
// file does not hold reads as its built-in definition, where there is one.
#pragma once

#include "platform/PreferenceStore.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace rdplatform {

class AuthorizationDatabase {
public:
    static constexpr const char* kDomain = "authorization";
    static constexpr const char* kLoginConsoleRight = "system.login.console";
    // The login screen's own right: its own login mechanism, evaluated as a list.
    static constexpr const char* kLoginConsoleClass = "evaluate-mechanisms";
    static constexpr const char* kLoginConsoleMechanism = "loginwindow:login";

    static constexpr int32_t kSuccess = 0;
    static constexpr int32_t kDenied = -60005;   // no such right, or not allowed to change it
    static constexpr int32_t kInternal = -60008; // the file could not be read or written

    // In Paths::MachineConfigFolder() unless given.
    AuthorizationDatabase();
    explicit AuthorizationDatabase(const std::filesystem::path& folder);

    int32_t RightGet(const std::string& right, PreferenceDictionary& definition) const;
    int32_t RightSet(const std::string& right, const PreferenceDictionary& definition);

    const std::filesystem::path& FilePath() const { return m_store.FilePath(); }

private:
    PreferenceStore m_store;
};

} // namespace rdplatform
