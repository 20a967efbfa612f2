// How the GUI has the helper program act for it: the root helper over its socket for changes to
// the machine's set-up, or the helper program started as the user's own child for what the user
// may do alone. The root helper is installed with the product; the GUI only checks that the one
// it reaches is of its own version and serves its installation.
#pragma once

#include "ipc/HelperArguments.h"
#include "ipc/HelperClient.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace rdhelper {

class BlessedHelper {
public:
    struct Installation {
        std::filesystem::path socketPath; // the root helper's socket
        std::filesystem::path prefix;     // this installation, sent as the request's path
        std::string version;              // this program's version
    };
    // Where the running program is installed, with the build's version.
    static Installation Running();

    explicit BlessedHelper(Installation installation = Running()) : m_installation(std::move(installation)) {}

    // The root helper when it answers, has this program's version exactly and does not need an
    // update for this installation; none otherwise (logged).
    std::optional<HelperClient> helper() const;
    // Sends the arguments with this installation's path (whatever path they held), then asks the
    // helper to end. True only when the helper carried them out; then the handler runs first.
    bool runBlessedHelperWithArguments(HelperArguments arguments, const std::function<void()>& onSuccess = {}) const;

private:
    Installation m_installation;
};

// The root helper of the running installation.
bool launchPrivilegedHelperWithArguments(const HelperArguments& arguments, const std::function<void()>& onSuccess = {});

// Starts the helper program beside the running executable as a child with the arguments'
// command-line form, without waiting for it. False, logged, when there is no helper program.
bool launchHelperWithArguments(const HelperArguments& arguments);
bool launchHelperWithArguments(const HelperArguments& arguments, const std::filesystem::path& helperProgram);

// The program's two ways of asking the helper: as the user's own child, or the root helper, after
// whose success the user's launch agents are loaded when loadAgents is set.
bool LaunchHelper(const HelperArguments& arguments);
bool LaunchPrivilegedHelper(const HelperArguments& arguments, bool loadAgents);
bool LaunchPrivilegedHelper(const HelperArguments& arguments, bool loadAgents, const BlessedHelper& helper);

} // namespace rdhelper
