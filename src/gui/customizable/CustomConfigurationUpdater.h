// Keeps a customised edition's configuration current: asks the configuration server for the
// revision of the configuration id, downloads, checks and installs a configuration of another
// revision, and deletes the local one once the server has none (404). It learns which proxy
// reaches the server and keeps it for its later requests. One synchronous step,
// UpdateConfigurationIfRequired, run at start-up; every failure is a false result and its log
// line, and leaves the installed configuration as it was. What depends on the system goes
// through ICustomConfigurationUpdaterImpl.
#pragma once

#include "core/ProxyOptions.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdhelper {
class CEvent;
class ISettings;
} // namespace rdhelper

namespace rdcustomizable {

class ICustomConfiguration;

struct ProxyCandidate {
    static constexpr int32_t kUndetermined = -1;
    static constexpr int32_t kDirect = 0;

    rdhelper::ProxyOptions options{L"", 0, std::nullopt, std::nullopt};
    int32_t type = kUndetermined;
    uint8_t flag = 0;

    static ProxyCandidate Direct();
    static ProxyCandidate Undetermined();
    // A request goes through the candidate only for a proxy type with a host; else directly.
    bool IsProxy() const { return type >= 1 && !options.host.empty(); }
};

class ICustomConfigurationUpdaterImpl {
public:
    virtual ~ICustomConfigurationUpdaterImpl() = default;

    virtual std::wstring GetInitialConfigurationId(bool platformFlag) = 0;
    // A configuration in a place the updater does not manage; empty when none.
    virtual std::shared_ptr<ICustomConfiguration> FindExistingConfiguration(const std::vector<std::wstring>& moduleNames) = 0;
    // A fresh path for the downloaded archive.
    virtual bool GetTemporaryZipPath(std::wstring& path) = 0;
    // Unpacks the archive into a new folder and names the unpacked files relative to it; on
    // failure the out values stay as they were.
    virtual bool Unzip(const std::wstring& archive, std::wstring& folder, std::vector<std::wstring>& fileNames) = 0;
    virtual std::vector<std::wstring> GetConfigurationPaths(const std::wstring& id, bool writeSafeFolders) = 0;
    virtual void RemoveInitialConfigurationId(bool platformFlag) = 0;

protected:
    ICustomConfigurationUpdaterImpl() = default;
    ICustomConfigurationUpdaterImpl(const ICustomConfigurationUpdaterImpl&) = delete;
    ICustomConfigurationUpdaterImpl& operator=(const ICustomConfigurationUpdaterImpl&) = delete;
};

// The configuration server's two bases and the authorities trusted for it. The defaults are the
// built-in bases and the system's store; the user defaults "CustomConfigurationServer",
// "CustomConfigurationTestServer" and "CustomConfigurationServerCertificates" (a PEM file)
// replace them for a run.
struct ConfigurationServers {
    static constexpr const char* kProductionKey = "CustomConfigurationServer";
    static constexpr const char* kTestKey = "CustomConfigurationTestServer";
    static constexpr const char* kCertificatesKey = "CustomConfigurationServerCertificates";

    std::string production;
    std::string test;
    std::string certificateAuthorityFile;

    static ConfigurationServers FromDefaults();
};

// The revision body: every CR and LF removed, the rest an unsigned decimal number with an optional
// sign (a negative one wraps, as an unsigned conversion does). False with the reason otherwise,
// and for a body longer than kMaxRevisionTextBytes.
inline constexpr size_t kMaxRevisionTextBytes = 64;
bool ParseRevisionText(const std::string& body, uint32_t& revision, std::string& error);

class CustomConfigurationUpdater {
public:
    // The requests' time-out and the further count that LoadFileFromURL is given.
    static constexpr int32_t kRequestTimeoutSeconds = 30;
    static constexpr int32_t kRequestCount = 10;
    static constexpr int32_t kNotFoundStatus = 404;
    // Largest bodies taken: the revision text and the archive.
    static constexpr uint64_t kMaxRevisionBodyBytes = 1024;
    static constexpr uint64_t kMaxArchiveBytes = 16 * 1024 * 1024;

    // The platform object is the system's (CustomConfigurationUpdaterImplLinux).
    CustomConfigurationUpdater(std::vector<std::wstring> moduleNames, bool platformFlag);
    CustomConfigurationUpdater(std::vector<std::wstring> moduleNames, bool platformFlag,
                               std::shared_ptr<ICustomConfigurationUpdaterImpl> platform);
    virtual ~CustomConfigurationUpdater();
    CustomConfigurationUpdater(const CustomConfigurationUpdater&) = delete;
    CustomConfigurationUpdater& operator=(const CustomConfigurationUpdater&) = delete;

    void SetProxies(const std::vector<ProxyCandidate>& proxies, bool addDirect);
    void SetServers(ConfigurationServers servers);

    bool UpdateConfigurationIfRequired(const rdhelper::ISettings* settings, const std::wstring& id, int32_t waitSeconds);
    // Returns {known, required}.
    std::pair<bool, bool> IsUpdateRequired(const rdhelper::ISettings* settings, const std::wstring& id,
                                           int32_t waitSeconds, uint32_t& revision, bool& revoke);
    bool DownloadRevisionNumber(const rdhelper::ISettings* settings, const std::wstring& id, int32_t waitSeconds,
                                uint32_t& revision, bool& revoke);
    bool UpdateConfiguration(const rdhelper::ISettings* settings, const std::wstring& id,
                             std::shared_ptr<ICustomConfiguration> local);
    bool DownloadConfiguration(const rdhelper::ISettings* settings, const std::wstring& id, const std::wstring& archive);
    bool RevokeConfiguration(const std::shared_ptr<ICustomConfiguration>& local);
    bool CleanUpDownloadedFiles(const std::wstring& archive, const std::wstring& folder,
                                const std::vector<std::wstring>& fileNames);
    std::wstring ReadInitialConfigurationId();
    std::wstring GetInitialConfigurationId();

    ProxyCandidate WorkingProxy() const;

protected:
    // One GET (Part of the client base's downloads): 0 with the body for a 2xx answer within
    // maxBytes, else 1; the status whenever a response came (0 without one).
    virtual int32_t LoadFileFromURL(const std::wstring& url, std::string& body, int32_t timeoutSeconds, int32_t count,
                                    const rdhelper::ProxyOptions* proxy, uint64_t maxBytes, int32_t* statusCode);

private:
    std::shared_ptr<ICustomConfiguration> FindLocalConfiguration(const std::wstring& id);
    std::string ServerBase(const rdhelper::ISettings* settings) const;
    // Waits for the proxies on the process's monotonic clock, at most the seconds; true when
    // they are known.
    bool WaitForProxies(int32_t waitSeconds);
    int32_t Request(const std::wstring& url, const ProxyCandidate& candidate, std::string& body, uint64_t maxBytes,
                    int32_t* statusCode);

    mutable std::mutex m_lock;
    std::vector<ProxyCandidate> m_candidates;
    ProxyCandidate m_workingProxy;
    std::shared_ptr<rdhelper::CEvent> m_proxiesKnown;
    const std::vector<std::wstring> m_moduleNames;
    const bool m_platformFlag;
    std::shared_ptr<ICustomConfigurationUpdaterImpl> m_platform;
    ConfigurationServers m_servers;
};

} // namespace rdcustomizable
