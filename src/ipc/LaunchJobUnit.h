// A launch-job property list in its systemd form. KeepAlive becomes Restart=always, RunAtLoad an
// [Install] target (the machine's multi-user target for the service, the graphical session for
// the agents), the session types the agent's conditions (without "LoginWindow" it does not run
// for the login screen's system users), and Disabled the absence of the unit's link in that
// target's .wants folder, which is what enabling a unit makes.
#pragma once

#include "platform/PreferenceStore.h"

#include <filesystem>
#include <optional>
#include <string>

namespace rdhelper {

class LaunchJobUnit {
public:
    enum class Scope { System, User };

    static constexpr const char* kSystemTarget = "multi-user.target";
    static constexpr const char* kSessionTarget = "graphical-session.target";
    static constexpr const char* kUserTarget = "default.target";

    // Empty when the list has no program or holds a value that no unit line can carry.
    static std::optional<LaunchJobUnit> FromPropertyList(const rdplatform::PreferenceDictionary& list, Scope scope);

    const std::string& Text() const { return m_text; }
    // The target that starts the job at boot or log-in; empty when RunAtLoad is false.
    const std::string& WantedBy() const { return m_wantedBy; }
    bool Disabled() const { return m_disabled; }

    // Replaces the unit file (mode 0644, root's when we are root) and then creates or removes
    // its link in <folder of the file>/<WantedBy>.wants/. 0, or the errno of the failed step.
    int Write(const std::filesystem::path& unitPath) const;

private:
    std::string m_text;
    std::string m_wantedBy;
    bool m_disabled = false;
};

} // namespace rdhelper
