// Starting and stopping the product's launch jobs through systemctl, rewriting them, and the two
// machine changes the root service makes for a local administrator: installing a package and
// writing a root-owned file. Every run of a tool is reaped and its exit status logged; the waited
// forms return it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace rdhelper {

// systemctl --user stop of the GUI agent, in the background.
void UnloadGUIAgent();
// The same; ended gets systemctl's status later, on another thread (kNotStarted at once when it
// could not start).
void UnloadGUIAgent(std::function<void(int status)> ended);
// systemctl --user stop of the desktop agent. With wait: returns once the tool has ended, with its
// status; without: returns at once (0 when it started).
int UnloadDesktopAgent(bool wait);
// systemctl stop --no-block of the service: the service may be the caller, and is stopped.
void UnloadServiceDaemon();
// Writes the three jobs of the running program's installation, then has the machine's manager
// read them again. False when a unit file could not be written or the reload failed.
bool WriteLaunchPropertyLists(bool disabled, bool isHost);

// Whether a peer may ask the service for machine changes: root or an administrator, by the user
// ID the kernel gives for its connection (never one it announces).
bool IsMachineAdministrator(uint32_t callerUserId);
// The folder that root-owned files may be written into.
std::filesystem::path RootFileFolder();

// Only as root, for an administrator caller, and for a package that only root controls (see
// rdplatform::PackageInstaller): starts its installation in the background. True when it started.
bool RunInstallerPackage(const std::wstring& packagePath, uint32_t callerUserId);
// Only as root and for an administrator caller: writes the content as UTF-8 to a file directly in
// RootFileFolder() (no "." or ".." steps, no hidden name), atomically, mode 0600, owned by root.
// True when it was written.
bool WriteFileOwnedByRoot(const std::wstring& content, const std::wstring& path, uint32_t callerUserId);

} // namespace rdhelper

// systemctl --user daemon-reload, then start of the desktop agent and of the GUI agent (started
// whatever their enablement), each waited for. True when all three succeeded.
bool LoadLaunchAgents();
