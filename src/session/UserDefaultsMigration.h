// Moves a preferences domain from one process to another through a file in the application-support
// folder: the machine-settings code exports the machine domain into it, and the application imports
// it when it starts. A domain named by a plain name lives in the user's configuration folder; one
// named "<folder>/<name>" lives in that folder (the system's preferences folder for the machine's).
#pragma once

#include "platform/PreferenceStore.h"

#include <filesystem>
#include <optional>
#include <string>

namespace rdclientbase {

class UserDefaultsMigration {
public:
    UserDefaultsMigration(std::filesystem::path userDomainsFolder, std::filesystem::path applicationSupport);
    // Over the user's configuration folder and the product's application-support folder.
    static UserDefaultsMigration Standard();

    // The whole domain; nothing when it has no file or the file does not parse.
    std::optional<rdplatform::PreferenceDictionary> persistentDomainForName(const std::string& name) const;

    // Exports the source domain into the target's file; nothing is written when the source does
    // not exist. False when there was nothing to write or the file could not be written.
    bool replaceDefaultsInDomainWithDefaultsFromDomain(const std::string& target, const std::string& source) const;
    // Writes the dictionary as a property list named like the target's last path component into
    // the application-support folder, in one step, owned by the folder's owner and group.
    bool replaceDefaultsInDomainWithDefaults(const std::string& target,
                                             const std::optional<rdplatform::PreferenceDictionary>& defaults) const;
    // Takes the domain's file from the application-support folder as the persistent domain of
    // `domain` (under `libraryPath` when given): merged over what the domain holds when `merge` is
    // set, the file's keys winning; in place of it otherwise. The file is deleted in every case.
    // False when there was no readable file or the domain could not be written.
    bool importDefaultsWithDomain(const std::string& domain, const std::optional<std::string>& libraryPath,
                                  bool merge) const;

private:
    rdplatform::PreferenceStore StoreOf(const std::string& name) const;
    std::filesystem::path ExportFile(const std::string& name) const;

    std::filesystem::path m_userDomains;
    std::filesystem::path m_applicationSupport;
};

// The machine-settings code's export: the domain (below the library path when one is given) of the
// standard defaults into the target's file. Null texts other than the library path do nothing.
void ExportDefaultsDomain(const char* libraryPath, const char* domain, const char* target);

} // namespace rdclientbase
