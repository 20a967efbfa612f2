// The interface's way to account pictures: lookups of a person's picture for the views (by account,
// by the signed-in account, by a contacts-list item) answered by the process-wide picture cache,
// and the upload of a new picture of the signed-in account. An upload checks and converts the image
// on the bridge's own worker thread, hands the JPEG to the cache and reports through the caller's
// function on the main thread. The functions of running uploads are kept and touched on the main
// thread only. Lookups and uploads start on the main thread.
#pragma once

#include "ui/qt/account/AccountPictureUploadData.h"

#include <QImage>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QScreen;

namespace rdbuddytypes {
struct tAccountProperties;
}

namespace rdgui {

class CBListItem;

// What the bridge asks of the picture cache. The program's forwards to the process-wide cache;
// tests give their own.
class IAccountPictureSource {
public:
    virtual ~IAccountPictureSource() = default;
    // False when there is no cache (before start-up or after shut-down).
    virtual bool Exists() const = 0;
    // A null image while none is available; the cache then announces the picture when it comes.
    virtual QImage GetPicture(uint32_t accountId, const std::string& baseUrl, uint32_t size, uint32_t flags) = 0;
    // Any thread. False when there is no cache, and then `done` is never called; else `done` is
    // called once, on any thread, with the picture error code.
    virtual bool UploadPicture(const rdbuddytypes::tAccountProperties& account, std::vector<uint8_t> jpeg,
                               std::function<void(PictureErrorCode code)> done) = 0;
    virtual void SetLoggedInAccount(uint32_t accountId) = 0;
};

// An upload's failure as the user sees it.
struct AccountPictureError {
    static constexpr const char* kDomain = "org.rondelmark.accountpicture";
    PictureErrorCode code = PictureErrorCode::NoError;
    // The translated texts of "IDS_ERROR" and of the code's suggestion.
    QString description;
    QString recoverySuggestion;
};

class AccountPictureInterface {
public:
    // Bits of the cache's lookup flags.
    static constexpr uint32_t kMirrored = 1;
    static constexpr uint32_t kFitToScreen = 2;
    static constexpr uint32_t kGrayed = 4;

    using UploadFinished = std::function<void(bool success, const std::optional<AccountPictureError>& error)>;
    using UploadCallback = std::shared_ptr<const UploadFinished>;

    // The program's one bridge, on the process-wide cache; made on the main thread, it takes the
    // primary screen as the active one.
    static AccountPictureInterface& sharedInstance();

    explicit AccountPictureInterface(std::shared_ptr<IAccountPictureSource> source);
    // Main thread, between uploads: tests of windows that show pictures give the program's bridge
    // a cache of their own, so that no process-wide cache starts behind them.
    void setSource(std::shared_ptr<IAccountPictureSource> source);
    // Waits for the conversion under way; queued ones are dropped, and their functions never run.
    ~AccountPictureInterface();
    AccountPictureInterface(const AccountPictureInterface&) = delete;
    AccountPictureInterface& operator=(const AccountPictureInterface&) = delete;

    // Null for account 0, without a cache, or while the cache has no picture.
    QImage accountPicture(uint32_t accountId, const std::string& baseUrl, bool grayed, bool mirrored, int size) const;
    QImage accountPicture(uint32_t accountId, const QString& baseUrl, int size) const;
    // The out ID is untouched without a contacts list.
    QImage accountPictureForLoggedInAccount(int size, uint32_t* accountIdOut) const;
    // Null for an item that is not a contact.
    QImage accountPictureForBuddyItem(const std::shared_ptr<CBListItem>& item, int size, uint32_t* accountIdOut) const;
    void setupForLoggedInAccount() const;
    void logoutAccount() const;
    // The screen whose scale factor the cache fits pictures to, held process-wide.
    static void setActiveScreen(QScreen* screen);
    static QScreen* activeScreen();

    // A null image reports no image at once, on the calling thread; everything else reports on
    // the main thread, once.
    void uploadAccountPicture(const QImage& image, UploadFinished finished);
    // Nothing and no error for code 0.
    static std::optional<AccountPictureError> errorWithPictureErrorCode(PictureErrorCode code);
    // Main thread: the functions of the uploads still running.
    std::size_t runningUploads() const { return m_callbacks.size(); }

private:
    struct Worker;

    // Main thread.
    UploadCallback addUploadCallback(UploadFinished finished);
    void callAndRemoveUploadCallback(const UploadCallback& callback, const std::optional<AccountPictureError>& error);
    // The worker's part of an upload.
    void Convert(const QImage& image, const UploadCallback& callback,
                 const std::shared_ptr<IAccountPictureSource>& source);
    // Any thread: a call of callAndRemoveUploadCallback on the main thread while the bridge lives.
    void Report(const UploadCallback& callback, PictureErrorCode code);

    // Main thread writes it; the worker takes its own reference for each conversion.
    std::shared_ptr<IAccountPictureSource> m_source;
    std::list<UploadCallback> m_callbacks;
    // Cleared first in the destructor, so that reports still under way find no bridge.
    std::shared_ptr<AccountPictureInterface*> m_self;
    std::unique_ptr<Worker> m_worker;
};

} // namespace rdgui
