// Installs a Debian package with dpkg, for the root service: the package must be a file that only
// root can have put there or changed, and dpkg gets its path as one argument of a vector and a
// fixed environment. Whether the package comes from the product's vendor is not checked here: no
// signature of packages is kept on this system (see the service's install request).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace rdplatform {

class PackageInstaller {
public:
    static constexpr const char* kProgram = "/usr/bin/dpkg";
    static constexpr const char* kPackageExtension = ".deb";
    static constexpr const char* kProductPackage = "rondelmark"; // the package the product is installed from

    static std::string Program(); // the one set for testing, else kProgram
    static std::vector<std::string> Environment();

    // An absolute path without "." or ".." steps to a regular file (not a link) owned by root and
    // writable by no one else, in folders that only root can change (or sticky ones, where only a
    // file's owner can replace it).
    static bool IsRootControlled(const std::filesystem::path& path);

    // Runs dpkg <arguments> and waits: SystemTool::Run's statuses.
    static int Run(const std::vector<std::string>& arguments);
    // Starts "dpkg --install <path>" without waiting; onExit gets dpkg's status on another
    // thread (SystemTool's form). False when nothing started.
    static bool InstallInBackground(const std::filesystem::path& package, std::function<void(int status)> onExit);

    static void SetProgramForTesting(const std::string& program); // empty restores
};

} // namespace rdplatform
