// Fetches a cloud-storage file over HTTPS into its local path for the cloud-storage file
// controller: its own HTTP client, https only (redirects too), hosts checked against the
// policy's list, and no more bytes taken than the file's announced size, which must be within the
// caller's limit and the folder's free space. A status outside 2xx fails. The body goes into a
// private temporary file beside the target that replaces the target only when the whole file
// arrived; anything else leaves no partial file and ends as canceled.
#pragma once

#include "data/CloudStorageFileDownload.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdasiolib {
class HttpClient;
class HttpRequest;
} // namespace rdasiolib

namespace rdclientbase {
class WorkingProxy;
}

namespace rdgui::CloudStorage {

struct CloudDownloadPolicy {
    // What the file box takes of one file.
    static constexpr uint64_t kFileBoxMaxFileSize = 26214400;

    CloudDownloadPolicy(std::vector<std::string> hosts = {}, std::string authorityFile = {},
                                 uint64_t maxSize = kFileBoxMaxFileSize)
        : allowedHosts(std::move(hosts)), certificateAuthorityFile(std::move(authorityFile)), maxFileSize(maxSize)
    {
    }

    // Hosts (compared without regard to case) a download URL may name; empty: any host. A
    // download under a list follows no redirect.
    std::vector<std::string> allowedHosts;
    // The certificate authorities trusted for the cloud hosts; empty: the system's store.
    std::string certificateAuthorityFile;
    // A file announced larger is not fetched.
    uint64_t maxFileSize;
    // The bytes free for this user in a folder; empty: the file system's own count.
    std::function<uint64_t(const std::string& folder)> freeSpace;
};

class CloudStorageFileDownloadImpl : public rddatatransceiver::CloudStorage::CloudStorageFileDownload {
public:
    static constexpr int32_t kMaxRedirects = 1;
    static constexpr int32_t kConnectTimeoutSeconds = 30;

    CloudStorageFileDownloadImpl(const std::shared_ptr<rddatatransceiver::CloudStorage::CloudStorageFileInfo>& file,
                                 const CloudDownloadPolicy& policy);
    ~CloudStorageFileDownloadImpl() override;

    // Follows the interface's working proxy from now on; the download must be held by a shared
    // pointer.
    void Init() override;
    void Cancel() override;

    // Whether the policy lets a download read this URL: https with a listed host.
    static bool IsAllowedUrl(const std::string& url, const CloudDownloadPolicy& policy);

protected:
    void StartTransfer() override;

private:
    void OnChunk(const void* data, std::size_t size);
    void OnRequestFinished();
    void Fail();
    void CloseTemporary(bool keep);

    CloudDownloadPolicy m_policy;
    std::unique_ptr<rdasiolib::HttpClient> m_client;
    std::shared_ptr<rdclientbase::WorkingProxy> m_workingProxy;
    std::mutex m_lock;
    std::unique_ptr<rdasiolib::HttpRequest> m_request;
    std::wstring m_description;
    std::string m_target;
    std::string m_temporary;
    int m_fd = -1;
    uint64_t m_size = 0;
    uint64_t m_received = 0;
    bool m_tooLong = false;
    bool m_writeFailed = false;
};

class CloudStorageFileDownloadFactoryImpl : public rddatatransceiver::CloudStorage::ICloudStorageFileDownloadFactory {
public:
    explicit CloudStorageFileDownloadFactoryImpl(CloudDownloadPolicy policy) : m_policy(std::move(policy)) {}
    std::shared_ptr<rddatatransceiver::CloudStorage::CloudStorageFileDownload>
    CreateDownload(const std::shared_ptr<rddatatransceiver::CloudStorage::CloudStorageFileInfo>& file) override;

private:
    CloudDownloadPolicy m_policy;
};

} // namespace rdgui::CloudStorage
