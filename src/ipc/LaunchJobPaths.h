// Where the product's three launch jobs live as systemd units: the service as a unit of the
// machine's manager, the desktop and GUI agents as units of every user's manager. The property-list
// writer and process control address the jobs by these same names and paths.
#pragma once

#include <filesystem>

namespace rdhelper {

class LaunchJobPaths {
public:
    static constexpr const char* kServiceLabel = "com.rondelmark.service";
    static constexpr const char* kDesktopLabel = "com.rondelmark.desktop";
    static constexpr const char* kGUILabel = "com.rondelmark.gui";

    // The GUI agent's unit is named after its label; the other two have names of their own.
    static constexpr const char* kServiceUnit = "rondelmarkd.service";
    static constexpr const char* kDesktopUnit = "rondelmark-desktop.service";
    static constexpr const char* kGUIUnit = "com.rondelmark.gui.service";

    static std::filesystem::path ServiceDaemonPath(); // in Paths::SystemUnitFolder()
    static std::filesystem::path DesktopAgentPath();  // in Paths::UserUnitFolder()
    static std::filesystem::path GUIAgentPath();      // in Paths::UserUnitFolder()
};

} // namespace rdhelper
