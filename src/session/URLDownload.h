// Synchronous downloads for the custom configuration updater and the preferences: one GET through
// the process's HTTP client, the calling thread blocked until the answer or the time-out. Each
// returns true on failure (the error flag); the status code tells what the server answered.
// Never call them on the I/O worker thread, which runs the transfer.
#pragma once

#include "core/ProxyOptions.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace rdclientbase {

// The largest body taken, in memory or on disk; a server that sends more fails the download.
inline constexpr uint64_t kMaxDownloadBytes = uint64_t(64) << 20;

struct DownloadOptions {
    // The proxy of this request; none: the HTTP client's own rules (the proxy environment).
    std::optional<rdhelper::ProxyOptions> proxy;
    // A PEM file of further certificate authorities to trust; empty: the system's store alone.
    std::string certificateAuthorityFile;
    // A body larger than this fails the download (never more than kMaxDownloadBytes).
    uint64_t maxBytes = kMaxDownloadBytes;
};

// Writes the body to `out` only for a completed transfer with a status of 200 to 299; otherwise
// nothing is written. `statusCode`, when given, gets the response's status (0 without one).
// A time-out of 0 seconds sets no limit.
bool DownloadURL(const std::wstring& url, std::ostream& out, int32_t timeoutSeconds, int32_t* statusCode = nullptr,
                 const DownloadOptions& options = {});

// On success `text` holds the body; on failure it is left as it was.
bool LoadURLToString(const std::wstring& url, std::string& text, int32_t timeoutSeconds,
                     int32_t* statusCode = nullptr, const DownloadOptions& options = {});

// The body goes into a temporary file in the target's folder, which replaces the target only when
// the download succeeds; a failed download leaves an existing target untouched.
bool LoadFileFromURL(const std::wstring& url, const std::wstring& path, int32_t timeoutSeconds,
                     int32_t* statusCode = nullptr, const DownloadOptions& options = {});

} // namespace rdclientbase
