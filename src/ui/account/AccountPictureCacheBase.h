// The process-wide cache of account pictures: it hands out the pictures of the signed-in account
// and its contacts in four sizes and transformed forms, from memory, from the account's cache
// folder or after a download, accepts the own new picture for upload and shows it at once, and
// raises EVENT_ACCOUNT_PICTURE_CHANGED (property AccountID, 0 for all) on every change. The
// platform half (AccountPictureCache) makes and transforms the pictures and names the folder.
#pragma once

#include "core/ByteArrayTuple.h"
#include "session/EventType.h"
#include "ui/account/AccountPictureStorage.h"
#include "ui/account/PictureErrorCode.h"

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace rdbuddytypes {
struct tAccountProperties;
}

namespace rdhelper {
class CDeadlineTimer;
}

namespace boost::system {
class error_code;
}

namespace rdgui {

class AccountPictureDownload;
class AccountPictureUpload;
class PictureContainer;

// Edge lengths of the stored pictures; a request of another size is served by the next larger.
enum AccountPictureSize : uint32_t {
    AccountPictureSize16 = 16,
    AccountPictureSize64 = 64,
    AccountPictureSize128 = 128,
    AccountPictureSize256 = 256,
};

// Transformation flags of GetPicture, also the keys of a picture's derived forms.
enum AccountPictureTransform : uint32_t {
    AccountPictureMirrored = 1,
    AccountPictureFitToScreen = 2,
    AccountPictureGrayed = 4,
};

using PictureHandle = std::shared_ptr<PictureContainer>;
using PictureUploadCompletion = std::function<void(PictureErrorCode)>;

class AccountPictureCacheBase : public std::enable_shared_from_this<AccountPictureCacheBase> {
public:
    static constexpr rdshared::eEventType kPictureChangedEvent = rdshared::EVENT_ACCOUNT_PICTURE_CHANGED;
    static constexpr int32_t kPictureChangedAccountProperty = rdshared::EventParam::AccountID;
    static constexpr int32_t kMaxDownloadAttempts = 5;
    static constexpr std::chrono::seconds kReleaseInterval{60};
    static constexpr std::chrono::hours kUrlPatternInterval{24};
    static constexpr uint32_t kUrlPatternMessage = 41;
    // Longer base URLs are refused unmatched: the pattern match recurses once a character, and
    // a partner's address of some ten thousand characters would overflow the stack.
    static constexpr std::size_t kMaxBaseUrlLength = 2048;
    // The setting that names the picture host the built-in pattern accepts.
    static constexpr const wchar_t* kPictureHostSetting = L"AccountPictureHost";

    AccountPictureCacheBase();
    virtual ~AccountPictureCacheBase();
    AccountPictureCacheBase(const AccountPictureCacheBase&) = delete;
    AccountPictureCacheBase& operator=(const AccountPictureCacheBase&) = delete;

    virtual double GetScaleFactorX() const = 0;
    virtual double GetScaleFactorY() const = 0;
    // Size 0 keeps the picture's own size; empty when no picture can be made.
    virtual PictureHandle CreatePicture(const std::shared_ptr<rdhelper::ByteArrayTuple>& data, uint32_t size,
                                        const std::string& mimeType) = 0;
    virtual PictureHandle MirrorPicture(const PictureHandle& picture) = 0;
    virtual PictureHandle ResizePicture(const PictureHandle& picture, uint32_t width, uint32_t height) = 0;
    virtual PictureHandle GrayscalePicture(const PictureHandle& picture) = 0;
    virtual std::string GetCachePath(uint32_t accountId) = 0;
    virtual PictureHandle CopyPicture(const PictureHandle& picture) = 0;
    virtual PictureHandle CreateTransformedPicture(PictureEntry& entry,
                                                   const std::shared_ptr<rdhelper::ByteArrayTuple>& data,
                                                   uint32_t size, uint32_t flags, uint32_t width, uint32_t height);

    // Subscribes to "Is_Logged_In"; called once after construction.
    void Init();
    void SetLoggedInAccount(uint32_t accountId);
    // Empty while no picture is available yet; a download then announces it later.
    PictureHandle GetPicture(uint32_t accountId, const std::string& baseUrl, uint32_t size, uint32_t flags);
    // The completion is not called when the cache is shut down.
    void UploadPicture(const rdbuddytypes::tAccountProperties& account, const rdhelper::ByteArrayTuple& data,
                       const std::string& mimeType, PictureUploadCompletion completion, bool applyLocally);
    void Shutdown();

    // The text a base URL must match in full to be downloaded: server message 41, else the
    // built-in pattern for the picture host; without a host, empty, which no base URL matches.
    std::string GetUrlPattern() const;
    static std::string BuiltInUrlPattern(const std::string& host);
    static std::string BuildDownloadURL(const std::string& baseUrl, uint32_t size);

protected:
    // For the platform half and the tests: the downloader and uploader the constructor made.
    AccountPictureDownload* Downloader() const { return m_downloader.get(); }

    void RequestUrlPatternUpdate();
    void Clear();
    void RaisePictureChanged(uint32_t accountId);
    void OnReleaseTimer(const boost::system::error_code& error);
    void AdjustForScaleFactor(uint32_t flags, uint32_t& size, uint32_t& width, uint32_t& height) const;
    std::string UpdateBaseURL(uint32_t accountId, AccountPictureEntry& entry, const std::string& newUrl);
    std::shared_ptr<rdhelper::ByteArrayTuple> LoadPictureData(PictureEntry& entry);
    void DownloadPicture(uint32_t accountId, const std::string& baseUrl, uint32_t size);
    void OnDownloadFinished(uint32_t accountId, const std::string& baseUrl, uint32_t size, bool success,
                            const rdhelper::ByteArrayTuple& data, const std::string& mimeType);
    bool ChangeUploadCount(uint32_t accountId, bool up);
    // False when the bytes make no picture. Under the mutex; the caller announces the change.
    bool SetLocalPicture(uint32_t accountId, const std::shared_ptr<rdhelper::ByteArrayTuple>& data,
                         const std::string& mimeType);
    void StoreScaledPictures(uint32_t accountId, const PictureHandle& picture);
    void StorePicture(uint32_t accountId, uint32_t size, const PictureHandle& picture);
    void OnUploadFinished(uint32_t accountId, const PictureUploadCompletion& completion, bool applyLocally,
                          PictureErrorCode code);
    // Under the mutex; the caller announces the change.
    void RefreshAfterUpload(uint32_t accountId);
    void OnLoggedInChanged();
    void StartReleaseTimer();

    mutable std::recursive_mutex m_mutex;
    AccountPicturesMap m_accounts;
    bool m_shutDown = false;
    std::unique_ptr<AccountPictureDownload> m_downloader;
    std::shared_ptr<AccountPictureUpload> m_uploader;
    AccountPictureStorage m_storage;
    std::set<std::string> m_outdatedUrls;
    uint32_t m_loggedInAccount = 0;
    boost::signals2::scoped_connection m_loggedInConnection;
    std::optional<std::chrono::system_clock::time_point> m_lastUrlPatternRequest;
    std::unique_ptr<rdhelper::CDeadlineTimer> m_releaseTimer;
};

} // namespace rdgui
