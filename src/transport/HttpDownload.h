// Streams the body of one HTTP GET into a local file while the request runs, reports the bytes
// written so far and, once, whether the file is complete. The body goes into a temporary file
// beside the target, which replaces the target only when the download succeeds; on failure the
// temporary file is removed and an existing target is left as it was.
#pragma once

#include "core/CEvent.h"
#include "transport/HttpRequest.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rdasiolib {

class HttpDownload : public std::enable_shared_from_this<HttpDownload> {
public:
    using FinishedCallback = std::function<void(bool success)>;
    using ProgressCallback = std::function<void(uint64_t bytesWritten)>;

    // Never fails: a file that cannot be made is recorded, and Start then reports false at once.
    static std::shared_ptr<HttpDownload> Create(HttpRequest& request, const std::string& path);
    // A running download ends as failed here, on the destroying thread.
    ~HttpDownload();
    HttpDownload(const HttpDownload&) = delete;
    HttpDownload& operator=(const HttpDownload&) = delete;

    // Before Start.
    void SetProgressHandler(ProgressCallback progress) { m_progress = std::move(progress); }
    void Start(const std::string& url, FinishedCallback finished, const HttpHeaders& headers);
    // Makes the request end; the failure arrives through the finished callback.
    void Cancel();

    const std::string& TemporaryPath() const { return m_temporaryPath; }

private:
    HttpDownload(HttpRequest& request, const std::string& path);
    void ReceiveHandler(boost::asio::const_buffer chunk);
    void FinishedHandler();
    void Finish(bool success);
    // Flushes and closes the file; false when buffered bytes could not be written.
    bool CloseFile();

    std::mutex m_requestLock;
    std::optional<HttpRequest> m_request;
    std::mutex m_fileLock;
    std::FILE* m_file = nullptr;
    int32_t m_responseCode = 0;
    uint64_t m_bytesWritten = 0;
    rdhelper::CEvent m_finished{false};
    FinishedCallback m_finishedCallback;
    ProgressCallback m_progress;
    std::string m_path;
    std::string m_temporaryPath;
};

} // namespace rdasiolib
