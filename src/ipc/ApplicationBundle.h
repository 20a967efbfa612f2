// The installed program as its launch jobs see it: the folder that holds its executables (the
// running program's own folder unless given) and the three launch-job property lists built from
// it, which the root service and the root helper write out as systemd units.
#pragma once

#include "platform/PreferenceStore.h"

#include <filesystem>
#include <optional>
#include <string>

class ApplicationBundle {
public:
    // Auxiliary executables, relative to the executable folder.
    static constexpr const char* kServiceExecutable = "rondelmarkd";
    static constexpr const char* kDesktopExecutable = "helpers/rondelmark-desktop";
    static constexpr const char* kGUIExecutable = "rondelmark";
    static constexpr const char* kHostGUIExecutable = "rondelmark-host";

    static constexpr const char* kHostMode = "Host";
    static constexpr const char* kFullMode = "Full";
    static constexpr const char* kLoginWindowSession = "LoginWindow";
    static constexpr const char* kAquaSession = "Aqua";

    explicit ApplicationBundle(std::filesystem::path executableFolder);
    // The folder of the running program's executable.
    static ApplicationBundle MainBundle();

    const std::filesystem::path& ExecutableFolder() const { return m_folder; }
    // The full path of an auxiliary executable; empty when the folder holds no such file.
    std::filesystem::path pathForAuxiliaryExecutable(const std::string& name) const;

    static rdplatform::PreferenceDictionary commonLaunchdPropertyList(bool disabled);
    // Each is the common keys with the job's own; empty (and logged) when its executable is missing.
    std::optional<rdplatform::PreferenceDictionary> daemonLaunchdPropertyList(bool disabled, bool isHost) const;
    std::optional<rdplatform::PreferenceDictionary> desktopLaunchdPropertyList(bool disabled, bool isHost) const;
    std::optional<rdplatform::PreferenceDictionary> guiLaunchdPropertyList(bool disabled, bool isHost) const;

    // Writes the three jobs to LaunchJobPaths (service, desktop, GUI) and sets their rights. A
    // job whose executable is missing keeps its previous file. False when a file could not be
    // written (logged; that job keeps its previous file too).
    bool writeLaunchDaemonPropertyLists(bool disabled, bool isHost) const;
    // Root ownership (when we are root) and mode 0644 for an existing unit file; false when it
    // cannot be opened or changed.
    static bool setLaunchPlistRightsForFile(const std::filesystem::path& path);

private:
    std::optional<rdplatform::PreferenceDictionary> JobList(bool disabled, const char* label, const char* operation,
                                                            const char* pathName, const std::string& executable,
                                                            std::vector<std::string> options,
                                                            std::vector<std::string> sessionTypes) const;

    std::filesystem::path m_folder;
};
