// The root helper's server: listens on a Unix socket, learns each caller's user from the kernel
// (SO_PEERCRED) and serves only root and the members of the administrators' group, one connection
// at a time. Every request is read against the strict schema of HelperProtocol; the path it
// carries must be this installation's and never chooses what runs.
#pragma once

#include "ipc/HelperProtocol.h"

#include <atomic>
#include <cstdint>
#include <chrono>
#include <filesystem>
#include <string>

namespace rdhelper {

class HelperConnection;
class IHelperActions;

struct HelperServerConfig {
    std::filesystem::path socketPath;
    std::filesystem::path installedPrefix; // the only installation whose requests are served
    std::string adminGroup;                // besides root, its members may use the helper
    std::string version;                   // answered to the version message
    // How long accepting rests when the process or the system is out of descriptors or memory.
    std::chrono::milliseconds acceptRetryPause{1000};
};

class HelperServer {
public:
    static constexpr const char* kDefaultAdminGroup = "sudo";
    // The machine setting that names the administrators' group.
    static constexpr const char* kSettingsDomain = "com.rondelmark.Rondelmark.Helper";
    static constexpr const char* kAdminGroupKey = "AdminGroup";
    // A caller has this long to send each request, however slowly its bytes come, and as long
    // again to take its answer.
    static constexpr std::chrono::seconds kIoTimeout{5};
    static constexpr int kMaxRequestsPerConnection = 8;

    // The group the machine setting names, else kDefaultAdminGroup.
    static std::string AdminGroupFromSettings();

    HelperServer(HelperServerConfig config, IHelperActions& actions);
    ~HelperServer();
    HelperServer(const HelperServer&) = delete;
    HelperServer& operator=(const HelperServer&) = delete;

    // Creates the socket's folder (0755, ours, writable by nobody else) and the socket (0666:
    // every user may connect and is then checked). A socket left by an earlier run is replaced;
    // anything else at the path is left alone and listening fails. Logged on failure. The
    // destructor removes the socket it made.
    bool Listen();
    // Serves connections until a terminate request or Stop().
    void Run();
    // Accepts one connection and serves it; false when accepting failed for good or Stop() was
    // called. A shortage of descriptors or memory is not for good: logged, then true after the
    // configured pause (during which Stop() still ends it).
    bool ServeOne();
    // From any thread.
    void Stop();

    bool IsAllowedCaller(uint32_t uid) const;
    bool Terminated() const { return m_terminated; }

private:
    void ServeConnection(HelperConnection& connection);
    HelperAnswer Answer(const HelperRequest& request, uint32_t uid);
    HelperAnswer RunRequest(const HelperArguments& arguments, uint32_t uid);
    bool IsInstalledPrefix(const std::string& path) const;

    HelperServerConfig m_config;
    std::filesystem::path m_canonicalPrefix;
    IHelperActions& m_actions;
    int m_listenFd = -1;
    // The socket made by Listen, so that only that one is removed.
    uint64_t m_socketDevice = 0;
    uint64_t m_socketInode = 0;
    int m_stopPipe[2] = {-1, -1};
    std::atomic<bool> m_terminated{false};
};

} // namespace rdhelper
