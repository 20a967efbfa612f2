// Where a service that serves only its own user (one not run as root) says which loopback port
// it got: it may have passed over taken ports, and its agent must not guess. The file lies in the
// user's private folder below the temporary folder, which no other user can enter or fill.
// rondelmarkd writes it; the agent's link to its service reads it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace rdhelper {

class OwnServicePort {
public:
    // "rondelmark-<uid>/rondelmarkd.port" below the temporary folder.
    static std::filesystem::path FilePath();

    // Writes the port; false when the private folder cannot be had or the file not written.
    static bool Publish(uint16_t port);
    // Removes the file while it still names this port (a later service may have replaced it).
    static void Withdraw(uint16_t port);
    // The port of the file, when it is a plain file of this user in a folder of this user's only
    // and holds a port number and nothing else.
    static std::optional<uint16_t> Read();
};

} // namespace rdhelper
