/*
 * Answers picture lookups through a replaceable source and carries uploads across threads. An
 * upload registers its callback on the main thread, is converted on the worker, goes to the source
 * as JPEG, and comes back through the main-thread queue, where the callback is removed and called.
 * Callbacks that may run after the bridge is gone hold only a weak reference to m_self and do
 * nothing once it has expired.
 */
#include "ui/qt/account/AccountPictureInterface.h"

#include "gui/buddy/BListContact.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/LocalizedStrings.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/account/AccountPictureCacheSource.h"
#include "ui/qt/kit/ScreenConfiguration.h"

#include <QGuiApplication>
#include <QThread>

namespace rdgui {

// One thread that runs the conversions in their order.
struct AccountPictureInterface::Worker {
    std::mutex lock;
    std::condition_variable queued;
    std::deque<std::function<void()>> tasks;
    bool stop = false;
    // Declared last so that the lock, condition, queue and stop flag are built before the thread
    // starts using them.
    std::thread thread;

    Worker()
        : thread([this] {
              for (;;) {
                  std::function<void()> task;
                  {
                      std::unique_lock guard(lock);
                      // The predicate is tested under the lock before sleeping, so a task or stop
                      // set before the wait began is not missed.
                      queued.wait(guard, [this] { return stop || !tasks.empty(); });
                      // Stop wins over waiting tasks: those still queued are not run.
                      if (stop)
                          return;
                      task = std::move(tasks.front());
                      tasks.pop_front();
                  }
                  // Runs without the lock, so Post on the main thread never waits for a
                  // conversion.
                  task();
              }
          })
    {
    }

    ~Worker()
    {
        // Takes the queued tasks out so that their captured images, callbacks and sources are
        // released at the end of the destructor, outside the lock and after the join.
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard guard(lock);
            stop = true;
            dropped.swap(tasks);
        }
        queued.notify_all();
        thread.join();
    }

    void Post(std::function<void()> task)
    {
        {
            std::lock_guard guard(lock);
            tasks.push_back(std::move(task));
        }
        queued.notify_one();
    }
};

AccountPictureInterface& AccountPictureInterface::sharedInstance()
{
    // Never destroyed: a conversion may still post to it while the process exits.
    static auto* const bridge = [] {
        auto* made = new AccountPictureInterface(std::make_shared<AccountPictureCacheSource>());
        // Only the GUI thread may ask Qt for the screen here. If the first call comes from
        // elsewhere, or before the application object exists, the active screen is left as it was.
        if (qApp && QThread::currentThread() == qApp->thread())
            setActiveScreen(QGuiApplication::primaryScreen());
        return made;
    }();
    return *bridge;
}

AccountPictureInterface::AccountPictureInterface(std::shared_ptr<IAccountPictureSource> source)
    : m_source(std::move(source)), m_self(std::make_shared<AccountPictureInterface*>(this)),
      m_worker(std::make_unique<Worker>())
{
}

void AccountPictureInterface::setSource(std::shared_ptr<IAccountPictureSource> source)
{
    // Conversions already queued keep the source they were posted with; only later lookups and
    // uploads use the new one.
    m_source = std::move(source);
}

AccountPictureInterface::~AccountPictureInterface()
{
    // The worker first: a conversion that runs reads the weak self, which must still be there.
    m_worker.reset();
    // Reports still waiting in the main-thread queue fail to lock this afterwards, so their
    // callbacks are not called.
    m_self.reset();
}

QImage AccountPictureInterface::accountPicture(uint32_t accountId, const std::string& baseUrl, bool grayed,
                                               bool mirrored, int size) const
{
    // A negative size must stop here, as the cast below would turn -1 into 4294967295. Size 0 is
    // passed on to the source.
    if (accountId == 0 || size < 0 || !m_source->Exists())
        return {};
    // Fitting to the screen is always requested; mirrored and grayed together give 2 | 1 | 4 = 7.
    const uint32_t flags = kFitToScreen | (mirrored ? kMirrored : 0) | (grayed ? kGrayed : 0);
    return m_source->GetPicture(accountId, baseUrl, uint32_t(size), flags);
}

QImage AccountPictureInterface::accountPicture(uint32_t accountId, const QString& baseUrl, int size) const
{
    return accountPicture(accountId, baseUrl.toStdString(), false, false, size);
}

QImage AccountPictureInterface::accountPictureForLoggedInAccount(int size, uint32_t* accountIdOut) const
{
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return {};
    const uint32_t accountId = root->GetLoggedInAccountID();
    // Written before the lookup, so the caller learns the ID even if no picture is there yet and
    // can match a later change to it.
    if (accountIdOut)
        *accountIdOut = accountId;
    return accountPicture(accountId, root->GetAccountPictureURL(), false, false, size);
}

QImage AccountPictureInterface::accountPictureForBuddyItem(const std::shared_ptr<CBListItem>& item, int size,
                                                           uint32_t* accountIdOut) const
{
    // The cast also gives null for a null item; in both cases the out ID keeps its value.
    const auto contact = std::dynamic_pointer_cast<BListContact>(item);
    if (!contact)
        return {};
    if (accountIdOut)
        *accountIdOut = contact->GetAccountID();
    return accountPicture(contact->GetAccountID(), contact->GetPictureURL(), false, false, size);
}

void AccountPictureInterface::setupForLoggedInAccount() const
{
    if (const std::shared_ptr<CBListRoot> root = ListRootInstance.Get(); root && m_source->Exists())
        m_source->SetLoggedInAccount(root->GetLoggedInAccountID());
}

void AccountPictureInterface::logoutAccount() const
{
    // Account 0 stands for nobody signed in, the same value for which accountPicture gives a null
    // image.
    if (m_source->Exists())
        m_source->SetLoggedInAccount(0);
}

void AccountPictureInterface::setActiveScreen(QScreen* screen)
{
    ScreenConfiguration::GetInstance()->SetActiveScreen(screen);
}

QScreen* AccountPictureInterface::activeScreen() { return ScreenConfiguration::GetInstance()->GetActiveScreen(); }

void AccountPictureInterface::uploadAccountPicture(const QImage& image, UploadFinished finished)
{
    if (image.isNull()) {
        if (finished)
            finished(false, errorWithPictureErrorCode(PictureErrorCode::NoImage));
        return;
    }
    // Registered before posting, so the callback is in the list by the time any report arrives.
    // The task captures m_source here, on the main thread, so the worker never reads the member
    // while setSource replaces it. The plain this is valid because the destructor joins the
    // worker.
    const UploadCallback callback = addUploadCallback(std::move(finished));
    // QImage shares its pixels; the worker gets its own reference to them.
    m_worker->Post([this, image, callback, source = m_source] { Convert(image, callback, source); });
}

void AccountPictureInterface::Convert(const QImage& image, const UploadCallback& callback,
                                      const std::shared_ptr<IAccountPictureSource>& source)
{
    AccountPictureUploadData data = AccountPictureDataToUpload(image);
    if (data.error != PictureErrorCode::NoError) {
        Report(callback, data.error);
        return;
    }
    // The upload needs the signed-in account's data, which comes from the contacts list; without
    // the list it ends as UploadFailed.
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root) {
        Report(callback, PictureErrorCode::UploadFailed);
        return;
    }
    // The source may answer long after the worker has finished this task, so its callback must not
    // keep a plain pointer to the bridge.
    std::weak_ptr<AccountPictureInterface*> self = m_self;
    const bool handed = source->UploadPicture(root->GetAccountData(), std::move(data.jpeg),
                                                [self, callback](PictureErrorCode code) {
                                                    if (const auto bridge = self.lock())
                                                        (*bridge)->Report(callback, code);
                                                });
    // A cache that is gone never answers: the caller hears of it now.
    if (!handed)
        Report(callback, PictureErrorCode::UploadFailed);
}

void AccountPictureInterface::Report(const UploadCallback& callback, PictureErrorCode code)
{
    std::weak_ptr<AccountPictureInterface*> self = m_self;
    // Posts even when already on the main thread, so the caller's function doesn't run inside the
    // code that reports.
    CMainThreadCall::Post([self, callback, code] {
        if (const auto bridge = self.lock())
            (*bridge)->callAndRemoveUploadCallback(callback, errorWithPictureErrorCode(code));
    });
}

AccountPictureInterface::UploadCallback AccountPictureInterface::addUploadCallback(UploadFinished finished)
{
    // An upload without a function still runs, but it has no list entry and runningUploads doesn't
    // count it.
    if (!finished)
        return nullptr;
    // The pointer is the upload's identity: two uploads given equal functions get separate
    // entries, and removing one leaves the other.
    auto callback = std::make_shared<const UploadFinished>(std::move(finished));
    m_callbacks.push_back(callback);
    return callback;
}

void AccountPictureInterface::callAndRemoveUploadCallback(const UploadCallback& callback,
                                                          const std::optional<AccountPictureError>& error)
{
    if (!callback)
        return;
    // Removed before the call, so the function sees itself no longer counted and may start another
    // upload. The reference held by the posted call keeps the function alive after the list has
    // let go.
    m_callbacks.remove(callback);
    (*callback)(!error.has_value(), error);
}

std::optional<AccountPictureError> AccountPictureInterface::errorWithPictureErrorCode(PictureErrorCode code)
{
    if (code == PictureErrorCode::NoError)
        return std::nullopt;
    // The general text, kept for codes without a case below, such as NoImage and UploadFailed.
    const wchar_t* suggestion = L"IDS_ACCOUNT_PICTURE_UPLOAD_ERROR";
    switch (code) {
    case PictureErrorCode::ResolutionTooSmall: suggestion = L"IDS_ACCOUNT_PICTURE_RESOLUTION_TOO_SMALL"; break;
    case PictureErrorCode::ResolutionTooBig: suggestion = L"IDS_ACCOUNT_PICTURE_RESOLUTION_TOO_BIG"; break;
    case PictureErrorCode::UploadTimeout: suggestion = L"IDS_ACCOUNT_PICTURE_UPLOAD_TIMEOUT"; break;
    default: break;
    }
    return AccountPictureError{code, QString::fromStdWString(GetLocalizedWString(L"IDS_ERROR")),
                               QString::fromStdWString(GetLocalizedWString(suggestion))};
}

} // namespace rdgui
