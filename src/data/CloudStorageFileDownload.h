// The base of one running download of a cloud-storage file: the link to the controller's file,
// the progress and the callback through which it reports. A derived class fetches the bytes
// (StartTransfer, Cancel) and calls OnProgress, OnFinished or OnCanceled from its own threads.
//
// Those calls only report: the file's state and local path belong to the controller's main
// thread, which applies the end of a download when it handles the event (ApplyEnd).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace rddatatransceiver::CloudStorage {

class CloudStorageFileInfo;

enum class DownloadEvent : int32_t {
    DownloadStarted = 0,
    DownloadProgress = 1,
    DownloadFinished = 2,
    DownloadCanceled = 3, // canceled and failed alike
};

class CloudStorageFileDownload : public std::enable_shared_from_this<CloudStorageFileDownload> {
public:
    using EventCallback = std::function<void(uint32_t fileId, DownloadEvent event)>;

    explicit CloudStorageFileDownload(const std::shared_ptr<CloudStorageFileInfo>& file);
    virtual ~CloudStorageFileDownload();
    CloudStorageFileDownload(const CloudStorageFileDownload&) = delete;
    CloudStorageFileDownload& operator=(const CloudStorageFileDownload&) = delete;

    // Called by the factory right after construction.
    virtual void Init() {}
    // Must end in OnCanceled.
    virtual void Cancel() = 0;

    void SetEventCallback(EventCallback callback);
    // Nothing is reported afterwards.
    void ResetEventCallback();
    int32_t GetProgress() const { return m_progress.load(); }

    // On the main thread: the file becomes Downloading at the path, DownloadStarted is reported
    // and the transfer begins. Nothing when the file is gone.
    void Start(const std::string& localPath);
    // On the main thread, for a DownloadFinished or DownloadCanceled event: Downloaded, or
    // Available without a local path. Nothing when the file is gone.
    void ApplyEnd(DownloadEvent event);

protected:
    // Fetches the file; the URL, size and path are read here, on the main thread.
    virtual void StartTransfer() = 0;
    std::shared_ptr<CloudStorageFileInfo> LockFile() const { return m_file.lock(); }

    // From the transfer's threads. A percent not above the last one reports nothing.
    void OnProgress(int32_t percent);
    void OnFinished();
    void OnCanceled();

private:
    void NotifyEvent(DownloadEvent event);

    std::weak_ptr<CloudStorageFileInfo> m_file;
    std::mutex m_callbackLock;
    EventCallback m_callback;
    std::atomic<int32_t> m_progress{0};
};

// Makes the download object of a file; the controller owns it.
class ICloudStorageFileDownloadFactory {
public:
    virtual ~ICloudStorageFileDownloadFactory() = default;
    // A download on which Init has been called.
    virtual std::shared_ptr<CloudStorageFileDownload> CreateDownload(const std::shared_ptr<CloudStorageFileInfo>& file) = 0;
};

// One cloud-storage connection of the signed-in account. The tokens are the user's secrets: they
// are stored only encrypted and never logged.
struct CloudStorageAuthentication {
    std::wstring provider;
    std::wstring accessToken;
    std::wstring refreshToken;
};

// The stored cloud-storage connections, which the controller only forwards for the file-box widget.
// Callbacks run on the thread the manager answers on; without an account, a storage link or a key
// some requests end without any.
class ICloudStorageAccessManager {
public:
    using Callback = std::function<void(const std::wstring&)>;
    virtual ~ICloudStorageAccessManager() = default;
    virtual void Init() = 0;
    virtual bool IsCloudStorageAvailable() = 0;
    // The stored connections document, or "".
    virtual void RequestCloudStorageAuthentications(Callback callback) = 0;
    // Merges the connection into the stored list, stores it and answers the new document.
    virtual void SaveCloudStorageAuthentication(const CloudStorageAuthentication& connection, Callback callback) = 0;
};

} // namespace rddatatransceiver::CloudStorage
