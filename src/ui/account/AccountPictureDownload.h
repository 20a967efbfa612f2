// Fetches account pictures over HTTPS for the picture cache, on a strand of its own and through
// the proxy that the network side found to work. The first download goes out directly; when it
// fails without an answer, it and all later ones wait for the proxy (at most 30 s) and go again.
#pragma once

#include "core/ByteArrayTuple.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdgui {

// (success, body, MIME type); on failure the body and the type are empty.
using PictureDownloadCompletion = std::function<void(bool, const rdhelper::ByteArrayTuple&, const std::string&)>;

class AccountPictureDownload {
public:
    enum Mode : int32_t { Initial = 0, WaitingForProxy = 1, ProxyKnown = 2, Stopped = 3 };
    static constexpr std::chrono::seconds kProxyWait{30};
    static constexpr const char* kMimeTypeHeader = "Content-Type";
    static constexpr const char* kThreadLabel = "AccountPictureDownload";
    // A picture answer larger than this is refused: no account picture comes near it.
    static constexpr uint32_t kMaxPictureBytes = 4u << 20;
    // The setting naming the folder of CA certificates the picture host is checked against; empty
    // means the system's.
    static constexpr const wchar_t* kCaPathSetting = L"AccountPictureCaPath";

    AccountPictureDownload();
    // Stops without waiting: queued downloads fail on the strand afterwards.
    ~AccountPictureDownload();
    AccountPictureDownload(const AccountPictureDownload&) = delete;
    AccountPictureDownload& operator=(const AccountPictureDownload&) = delete;

    // The completion runs on the strand, or at once with failure for an empty URL.
    void DownloadPicture(const std::string& url, PictureDownloadCompletion completion);

    class InternalState;

private:
    std::shared_ptr<InternalState> m_state;
};

} // namespace rdgui
