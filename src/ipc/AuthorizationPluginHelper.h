// Keeps the login screen's authorization plug-in in or out of the login right: the entry
// "RondelmarkAuthPlugin:start" goes in front of the login screen's own login mechanism while the
// machine is always online, and out again when it is not. Changes need root (the root service or
// the root helper); failures go to the system log.
#pragma once

#include "platform/AuthorizationDatabase.h"
#include "platform/PreferenceStore.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

class AuthorizationPluginHelper {
public:
    // The login screen's right and its own login mechanism are the database's.
    static constexpr const char* kRightName = rdplatform::AuthorizationDatabase::kLoginConsoleRight;
    static constexpr const char* kRequiredClass = rdplatform::AuthorizationDatabase::kLoginConsoleClass;
    static constexpr const char* kPluginName = "RondelmarkAuthPlugin";
    static constexpr const char* kMechanismName = "start";
    static constexpr const char* kInsertionPrefix = rdplatform::AuthorizationDatabase::kLoginConsoleMechanism;
    static constexpr const char* kPluginFileName = "RondelmarkAuthPlugin.so";

    static constexpr int32_t kStatusSuccess = rdplatform::AuthorizationDatabase::kSuccess;
    // A class other than kRequiredClass: the database's internal-error status.
    static constexpr int32_t kStatusWrongClass = rdplatform::AuthorizationDatabase::kInternal;
    static constexpr int32_t kStatusMalformed = -4960;    // class or mechanisms missing or mistyped

    // In Paths::MachineLibraryFolder().
    static std::filesystem::path PluginPath();

    static void addAuthPluginMechanism();
    static void removeAuthPluginMechanism();
    static void changeAuthPluginMechanismWithRemove(bool remove);

    // Reads the right; fills whichever outputs are given. 0, a database status, or one of the above.
    static int32_t rightsWithRightsDictionary(rdplatform::PreferenceDictionary* outDefinition,
                                              rdplatform::PreferenceArray* outMechanisms);
    static std::string authPluginMechanismEntry();
    static int32_t isAuthorizationClassValid(const rdplatform::PreferenceValue* value);
    // A copy without any element equal to the entry; empty when there is none.
    static std::optional<rdplatform::PreferenceArray> removeMechanismString(const std::string& entry,
                                                                            const rdplatform::PreferenceArray& array);
    // A copy with the entry in front of the first element that begins with the prefix; empty
    // when no element does.
    static std::optional<rdplatform::PreferenceArray> addMechanismString(const std::string& entry,
                                                                         const rdplatform::PreferenceArray& array,
                                                                         const std::string& prefix);
    static bool shouldAuthPluginBeAddedToDatabase();
    static bool shouldAuthPluginBeRemovedFromDisk();
    // Removes the plug-in file once no entry of the right refers to it any more (a login screen
    // whose right still names it would fail to load it). True when the file is gone.
    static bool deleteAuthPluginFromDisk();
};

// The root service's call when the machine stops being always online.
void RemoveAuthPluginMechanism();
