// Writes the first line of the cloud-storage web service's revision file into the log each time
// the picker is about to open, so that a support log tells which version of the service the user
// saw. The file-box widget owns one. Failures are silent.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace rdasiolib {
class HttpClient;
}

namespace rdgui::CloudStorage {

class CloudStorageWebserviceRevisionLogger {
public:
    static constexpr const char* kProductionRevisionUrl = "https://cloudstorage.rondelmark.net/Content/revision.txt";
    static constexpr const char* kTestRevisionUrl = "https://cloudstorage.rondelmark.net/Content/revision.txt";
    // A revision file is a line or two.
    static constexpr uint32_t kMaxRevisionBytes = 64 * 1024;
    static constexpr std::size_t kMaxLoggedLength = 256;

    struct Links {
        std::string productionUrl = kProductionRevisionUrl;
        std::string testUrl = kTestRevisionUrl;
        // Whether the test service is asked; the setting "CloudStorageTestWebservice" unless replaced.
        std::function<bool()> testService;
        // Empty: the system's certificate authorities.
        std::string certificateAuthorityFile;
        // Told after each request's end, logged or not.
        std::function<void()> completed;
    };

    CloudStorageWebserviceRevisionLogger();
    explicit CloudStorageWebserviceRevisionLogger(Links links);
    ~CloudStorageWebserviceRevisionLogger();
    CloudStorageWebserviceRevisionLogger(const CloudStorageWebserviceRevisionLogger&) = delete;
    CloudStorageWebserviceRevisionLogger& operator=(const CloudStorageWebserviceRevisionLogger&) = delete;

    // Starts the request and returns at once; the line is written from its completion.
    void LogCloudStorageWebserviceRevisionAsync();

private:
    const Links m_links;
    std::unique_ptr<rdasiolib::HttpClient> m_client;
};

} // namespace rdgui::CloudStorage
