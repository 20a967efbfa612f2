/*
 * Serves account pictures in the size and form asked for, from memory, from the signed-in
 * account's folder or by download. GetPicture answers empty while a download runs;
 * OnDownloadFinished stores the bytes and raises the picture-changed event, after which views ask
 * again. An upload can show its picture at once and holds back the account's downloads until the
 * last upload ends. m_mutex guards the accounts and is locked again by nested calls, so it has to
 * be recursive; events are raised after it is released. Init comes after construction, and
 * Shutdown writes the pictures of a signed-in account before it clears them.
 */
#include "ui/account/AccountPictureCacheBase.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/client/PartnerText.h"
#include "gui/shell/CMessageLayer.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/account/AccountPictureDownload.h"
#include "ui/account/AccountPictureUpload.h"

#include <boost/format.hpp>
#include <boost/system/error_code.hpp>

#include <filesystem>
#include <regex>

namespace rdgui {

namespace {

constexpr std::size_t kCacheLogTextLength = 256;
const uint32_t kStoredSizes[] = {AccountPictureSize16, AccountPictureSize64, AccountPictureSize128, AccountPictureSize256};

std::wstring CacheLogText(const std::string& text)
{
    return PartnerText(rdhelper::Utf82WString(text), kCacheLogTextLength);
}

// Puts a backslash before characters that mean something in a regular expression: "a.b" becomes
// "a\.b", whose dot matches just a dot.
std::string EscapedHost(const std::string& host)
{
    std::string escaped;
    for (const char c : host) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string PictureHost()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!settings)
        return {};
    // An unreadable setting counts as no host. BuiltInUrlPattern then gives an empty pattern, and
    // with no pattern from the server either, DownloadPicture denies every address.
    try {
        return rdhelper::WStringToUtf8(settings->GetString(AccountPictureCacheBase::kPictureHostSetting));
    } catch (const std::exception& e) {
        rdhelper::LogException(L"AccountPictureCacheBase: picture host not readable", e);
        return {};
    }
}

} // namespace

AccountPictureCacheBase::AccountPictureCacheBase()
    : m_downloader(std::make_unique<AccountPictureDownload>()), m_uploader(AccountPictureUpload::Create())
{
    // Without an I/O service there is no timer: StartReleaseTimer then does nothing and unused
    // bytes stay in memory.
    if (boost::asio::io_context* service = rdhelper::CIOService::GetIOService())
        m_releaseTimer = std::make_unique<rdhelper::CDeadlineTimer>(*service);
}

AccountPictureCacheBase::~AccountPictureCacheBase() = default;

void AccountPictureCacheBase::Init()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!settings)
        return;
    // weak_from_this works only once a shared_ptr owns the object, which is why this is not done
    // in the constructor.
    const std::weak_ptr<AccountPictureCacheBase> weak = weak_from_this();
    rdhelper::ISettings::ChangedSlot slot([weak](const std::wstring&, const rdhelper::PropertyValue&) {
        if (const auto self = weak.lock())
            self->OnLoggedInChanged();
    });
    m_loggedInConnection = settings->ConnectChanged(rdclientbase::ClientSettingsKeys::kIs_Logged_In, slot);
    // The slot hears of changes only, so a user who is already signed in is handled by this direct
    // call.
    OnLoggedInChanged();
}

void AccountPictureCacheBase::OnLoggedInChanged()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    bool loggedIn = false;
    // A setting that cannot be read counts as signed out, and no pattern is requested.
    try {
        loggedIn = settings && settings->GetBool(rdclientbase::ClientSettingsKeys::kIs_Logged_In);
    } catch (const std::exception& e) {
        rdhelper::LogException(L"AccountPictureCacheBase: Is_Logged_In not readable", e);
    }
    if (loggedIn)
        RequestUrlPatternUpdate();
}

void AccountPictureCacheBase::RequestUrlPatternUpdate()
{
    {
        std::lock_guard lock(m_mutex);
        const auto now = std::chrono::system_clock::now();
        // Lets one request through per kUrlPatternInterval. The first finds no time stored and
        // passes; the time is noted under the lock, so two threads arriving together send one
        // request between them.
        if (m_lastUrlPatternRequest && now - *m_lastUrlPatternRequest <= kUrlPatternInterval)
            return;
        m_lastUrlPatternRequest = now;
    }
    CMessageLayer::RequestMessage(kUrlPatternMessage, true);
}

void AccountPictureCacheBase::SetLoggedInAccount(uint32_t accountId)
{
    // Optional, because 0 is itself a value to announce: it reports the sign-out, while no value
    // means nothing changed.
    std::optional<uint32_t> changed;
    {
        std::lock_guard lock(m_mutex);
        // Only steps from or to 0 count. Going from 5 to 0 writes the pictures out, and from 0 to
        // 7 reads those of account 7; going from 5 straight to 7, or repeating the same ID, does
        // nothing.
        if (m_loggedInAccount != 0 && accountId == 0) {
            // Written before the ID is set to 0, since the folder is found by that ID.
            m_storage.WritePictures(GetCachePath(m_loggedInAccount), m_accounts);
            m_loggedInAccount = 0;
            changed = 0;
        } else if (m_loggedInAccount == 0 && accountId != 0) {
            // What is left from the previous sign-in goes first, outdated addresses included, so
            // that it does not mix with the pictures read below.
            Clear();
            m_loggedInAccount = accountId;
            const std::string folder = GetCachePath(accountId);
            m_storage.CreateCacheFolder(folder);
            m_storage.ReadPictures(folder, m_accounts);
            changed = accountId;
            StartReleaseTimer();
        }
    }
    // The views that hear of it ask for pictures again, from threads that hold their own locks.
    if (changed)
        RaisePictureChanged(*changed);
}

void AccountPictureCacheBase::StartReleaseTimer()
{
    if (!m_releaseTimer)
        return;
    m_releaseTimer->ExpiresAfter(kReleaseInterval);
    // Held weakly, so that a waiting timer does not keep the cache alive.
    const std::weak_ptr<AccountPictureCacheBase> weak = weak_from_this();
    m_releaseTimer->AsyncWait([weak](const boost::system::error_code& error) {
        if (const auto self = weak.lock())
            self->OnReleaseTimer(error);
    });
}

void AccountPictureCacheBase::Clear()
{
    std::lock_guard lock(m_mutex);
    m_accounts.clear();
    m_outdatedUrls.clear();
}

PictureHandle AccountPictureCacheBase::GetPicture(uint32_t accountId, const std::string& baseUrl, uint32_t size,
                                                  uint32_t flags)
{
    // Account 0 stands for nobody and an empty address leads nowhere, so neither gets an entry.
    if (accountId == 0 || baseUrl.empty())
        return {};
    std::lock_guard lock(m_mutex);
    if (m_shutDown)
        return {};
    // A form still held under the account's current address: the look-up of every drawn view.
    if (const auto known = m_accounts.find(accountId);
        known != m_accounts.end() && known->second.baseUrl == baseUrl && !(flags & AccountPictureFitToScreen)) {
        if (const auto picture = known->second.pictures.find(size); picture != known->second.pictures.end())
            if (const auto form = picture->second.derivedPictures.find(flags);
                form != picture->second.derivedPictures.end())
                if (PictureHandle held = form->second.lock())
                    return held;
    }
    // From here on entries are made as needed. The order matters: the scale decides which stored
    // size is looked up, and UpdateBaseURL may clear the pictures, so the entry is taken only
    // after it.
    AccountPictureEntry& account = m_accounts[accountId];
    uint32_t width = size, height = size, lookup = size;
    AdjustForScaleFactor(flags, lookup, width, height);
    const std::string url = UpdateBaseURL(accountId, account, baseUrl);
    PictureEntry& entry = account.pictures[lookup];
    // The address is empty when the caller's one is outdated and the account has no current one;
    // without bytes there is then nothing to show or fetch.
    if (url.empty() && !entry.hasData)
        return {};
    if (const auto found = entry.derivedPictures.find(flags); found != entry.derivedPictures.end())
        if (PictureHandle held = found->second.lock())
            return held;
    PictureHandle result;
    if (entry.hasData) {
        // When the bytes cannot be read back, LoadPictureData clears hasData; this call answers
        // empty and a later one can start a download.
        const auto bytes = LoadPictureData(entry);
        if (!bytes || bytes->empty())
            return {};
        result = CreateTransformedPicture(entry, bytes, lookup, flags, width, height);
    } else if (!entry.downloading && !url.empty() && account.uploadsInProgress == 0) {
        DownloadPicture(accountId, url, lookup);
    }
    // DownloadPicture may have made entries: look the entry up again.
    m_accounts[accountId].pictures[lookup].derivedPictures[flags] = result;
    // Empty when a download was started, is already running or is held back; the picture-changed
    // event tells the views when to ask again.
    return result;
}

// Picks a larger stored picture for a scaled screen, so that it is shrunk rather than enlarged
// where possible, and computes the size to draw. At a factor of 1.5, size 64 is looked up as 128
// and drawn 96 by 96; 256 has no larger size and stays. Fractions are cut off: 16 at 1.3 gives 20.
void AccountPictureCacheBase::AdjustForScaleFactor(uint32_t flags, uint32_t& size, uint32_t& width, uint32_t& height) const
{
    if (!(flags & AccountPictureFitToScreen))
        return;
    const double x = GetScaleFactorX(), y = GetScaleFactorY();
    if (x == 1.0 && y == 1.0)
        return;
    if (size == AccountPictureSize16)
        size = AccountPictureSize64;
    else if (size == AccountPictureSize64)
        size = AccountPictureSize128;
    else if (size == AccountPictureSize128)
        size = AccountPictureSize256;
    width = static_cast<uint32_t>(width * x);
    height = static_cast<uint32_t>(height * y);
}

// Takes over a new picture address and returns the one to use. When B replaces A, A is noted as
// outdated; a view that still asks with A gets B back, so it cannot switch the account back and
// throw away the newer pictures. The caller holds m_mutex.
std::string AccountPictureCacheBase::UpdateBaseURL(uint32_t, AccountPictureEntry& entry, const std::string& newUrl)
{
    if (entry.baseUrl == newUrl)
        return newUrl;
    if (m_outdatedUrls.count(newUrl))
        return entry.baseUrl;
    // During an upload the entry keeps its old address and pictures, so that the picture just
    // applied locally is not cleared. The new address is taken over by a request made after the
    // upload.
    if (entry.uploadsInProgress == 0) {
        if (!entry.baseUrl.empty())
            m_outdatedUrls.insert(entry.baseUrl);
        entry.baseUrl = newUrl;
        entry.pictures.clear();
    }
    return newUrl;
}

std::shared_ptr<rdhelper::ByteArrayTuple> AccountPictureCacheBase::LoadPictureData(PictureEntry& entry)
{
    // An entry may have hasData set but no bytes in memory, for example after the release timer
    // dropped them; they are then read from the file again.
    if (!entry.data) {
        entry.data = std::make_shared<rdhelper::ByteArrayTuple>();
        bool read = false;
        // The file name is checked before it is joined to the folder, so a name of any other form
        // is not opened.
        if (m_loggedInAccount != 0 && AccountPictureStorage::IsPictureFileName(entry.fileName))
            read = m_storage.ReadFile((std::filesystem::path(GetCachePath(m_loggedInAccount)) / entry.fileName).string(),
                                      *entry.data);
        if (!read) {
            // With hasData cleared, the entry counts as never loaded and GetPicture may download
            // it again.
            entry.hasData = false;
            entry.data.reset();
        }
    }
    // Use between two timer runs takes the mark off, so the next run does not drop the bytes.
    entry.unusedMark = false;
    return entry.data;
}

PictureHandle AccountPictureCacheBase::CreateTransformedPicture(PictureEntry& entry,
                                                                const std::shared_ptr<rdhelper::ByteArrayTuple>& data,
                                                                uint32_t size, uint32_t flags, uint32_t width,
                                                                uint32_t height)
{
    PictureHandle picture = CreatePicture(data, size, entry.mimeType);
    // The plain picture is noted under flags 0, so that a later request without flags can share it
    // while someone still holds it. The changes below build on one another, with the resizing
    // last; the caller files the result under its full flags.
    entry.derivedPictures[0] = picture;
    if (flags & AccountPictureGrayed)
        picture = GrayscalePicture(picture);
    if (flags & AccountPictureMirrored)
        picture = MirrorPicture(picture);
    if (flags & AccountPictureFitToScreen)
        picture = ResizePicture(picture, width, height);
    return picture;
}

std::string AccountPictureCacheBase::GetUrlPattern() const
{
    const std::string fromServer = rdhelper::WStringToUtf8(CMessageLayer::GetMessageText(kUrlPatternMessage));
    // The pattern received from the server wins; the built-in one serves until there is such a
    // text.
    return fromServer.empty() ? BuiltInUrlPattern(PictureHost()) : fromServer;
}

std::string AccountPictureCacheBase::BuiltInUrlPattern(const std::string& host)
{
    // "https:///" with any path after it would be read as a URL naming the path's first part as
    // its host.
    if (host.empty())
        return {};
    return "https://" + EscapedHost(host) + "/([A-Za-z0-9\\-_.~!*'();:@&=+$,/?#\\[\\]]|%[0-9A-Fa-f]{2})*";
}

// Fills each "[size]" in the address with the stored size that covers the one asked for: 48
// becomes 64, and 300 is capped at 256. So "p/[size]/a[size].png" with 48 gives "p/64/a64.png".
// Size 0 leaves the address as it is.
std::string AccountPictureCacheBase::BuildDownloadURL(const std::string& baseUrl, uint32_t size)
{
    if (size == 0)
        return baseUrl;
    const uint32_t rounded = size <= 16 ? 16 : size <= 64 ? 64 : size <= 128 ? 128 : 256;
    const std::string placeholder = "[size]";
    const std::string value = std::to_string(rounded);
    std::string url = baseUrl;
    // The search goes on behind the inserted number, so replaced text is not searched again.
    for (std::size_t at = 0; (at = url.find(placeholder, at)) != std::string::npos; at += value.size())
        url.replace(at, placeholder.size(), value);
    return url;
}

// Starts one download if the address matches the URL pattern and attempts are left. The caller
// holds m_mutex, as the accounts are read and changed here without locking.
void AccountPictureCacheBase::DownloadPicture(uint32_t accountId, const std::string& baseUrl, uint32_t size)
{
    const std::string pattern = GetUrlPattern();
    AccountPictureEntry& account = m_accounts[accountId];
    if (account.uploadsInProgress > 0)
        return;
    const std::string url = BuildDownloadURL(baseUrl, size);
    if (url.empty())
        return;
    PictureEntry& entry = account.pictures[size];
    if (!m_downloader)
        return;
    if (entry.downloadAttempts >= kMaxDownloadAttempts)
        return;
    // Counted before the address is checked, so a denied address also uses up its attempts and is
    // not matched and logged on each drawing of a view. The count starts again when the entry is
    // made anew or an upload ends.
    ++entry.downloadAttempts;
    bool allowed = false;
    try {
        // The address is matched as a whole and still with its "[size]" placeholder. The length is
        // tested first, so that the matcher does not get to see an overlong text.
        allowed = !pattern.empty() && baseUrl.size() <= kMaxBaseUrlLength &&
                  std::regex_match(baseUrl, std::regex(pattern, std::regex::ECMAScript));
    } catch (const std::regex_error&) {
        RD_LOG(rdhelper::LogLevel::Error, L"AccountPictureCacheBase::DownloadPicture. The URL pattern does not compile");
    }
    if (!allowed) {
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"AccountPictureCacheBase::DownloadPicture. Denied account picture [%1%] download from %2%") %
                   accountId % CacheLogText(baseUrl));
        return;
    }
    // Set before the request goes out: GetPicture starts no second download while it is set, and
    // an answer that comes during the call still clears it.
    entry.downloading = true;
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"AccountPictureCacheBase::DownloadPicture: Account: %1%, URL: %2%") % accountId % CacheLogText(url));
    const std::weak_ptr<AccountPictureCacheBase> weak = weak_from_this();
    m_downloader->DownloadPicture(url, [weak, accountId, baseUrl, size](bool success, const rdhelper::ByteArrayTuple& data,
                                                                       const std::string& mimeType) {
        if (const auto self = weak.lock())
            self->OnDownloadFinished(accountId, baseUrl, size, success, data, mimeType);
    });
}

void AccountPictureCacheBase::OnDownloadFinished(uint32_t accountId, const std::string& baseUrl, uint32_t size,
                                                 bool success, const rdhelper::ByteArrayTuple& data,
                                                 const std::string& mimeType)
{
    if (baseUrl.empty())
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_shutDown)
            return;
        AccountPictureEntry& account = m_accounts[accountId];
        // The account got another address or was cleared while the download ran, so the bytes
        // belong to a picture no longer wanted.
        if (account.baseUrl != baseUrl)
            return;
        PictureEntry& entry = account.pictures[size];
        entry.downloading = false;
        // Bytes that make no picture are not kept: they would be offered again and again.
        const auto bytes = std::make_shared<rdhelper::ByteArrayTuple>(data);
        // On failure the entry is left without the downloading flag, so the next GetPicture tries
        // again until kMaxDownloadAttempts is reached.
        if (!success || data.empty() || !CreatePicture(bytes, 0, mimeType))
            return;
        entry.fileName = AccountPictureStorage::CreatePictureFileName();
        // Without a signed-in account there is no folder to write to, and the picture lives in
        // memory only.
        if (m_loggedInAccount != 0)
            m_storage.WriteFile((std::filesystem::path(GetCachePath(m_loggedInAccount)) / entry.fileName).string(), data);
        entry.mimeType = mimeType;
        entry.data = bytes;
        // The empty picture drops the forms made from earlier bytes; GetPicture makes new ones
        // from entry.data on request.
        StorePicture(accountId, size, {});
    }
    RaisePictureChanged(accountId);
}

void AccountPictureCacheBase::StorePicture(uint32_t accountId, uint32_t size, const PictureHandle& picture)
{
    std::lock_guard lock(m_mutex);
    PictureEntry& entry = m_accounts[accountId].pictures[size];
    entry.downloading = false;
    entry.unusedMark = false;
    entry.hasData = true;
    entry.derivedPictures.clear();
    entry.derivedPictures[0] = picture;
}

void AccountPictureCacheBase::OnReleaseTimer(const boost::system::error_code& error)
{
    // A cancelled wait ends here and is not started again.
    if (error)
        return;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [id, account] : m_accounts)
            for (auto& [size, entry] : account.pictures) {
                // Bytes go in two runs: the first marks those that only the entry holds, the
                // second drops them unless LoadPictureData took off the mark in between. Unused
                // bytes thus stay for at least one full interval. hasData remains set, so that
                // they are read from the file when needed.
                if (entry.unusedMark) {
                    entry.data.reset();
                    entry.unusedMark = false;
                } else if (entry.data && entry.data.use_count() == 1) {
                    entry.unusedMark = true;
                }
            }
        // A run already under way when Shutdown cancels the timer sees the flag here and does not
        // start the next wait.
        if (m_shutDown)
            return;
    }
    StartReleaseTimer();
}

void AccountPictureCacheBase::UploadPicture(const rdbuddytypes::tAccountProperties& account,
                                            const rdhelper::ByteArrayTuple& data, const std::string& mimeType,
                                            PictureUploadCompletion completion, bool applyLocally)
{
    const uint32_t accountId = account.accountId;
    std::shared_ptr<AccountPictureUpload> uploader;
    bool shown = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_uploader)
            return;
        // The copy keeps the uploader alive for the call below, which runs without the lock, even
        // if Shutdown lets go of it meanwhile.
        uploader = m_uploader;
        if (applyLocally) {
            // Counted up before the picture is set, so that GetPicture starts no download for the
            // account from here on.
            ChangeUploadCount(accountId, true);
            shown = SetLocalPicture(accountId, std::make_shared<rdhelper::ByteArrayTuple>(data), mimeType);
        }
    }
    if (shown)
        RaisePictureChanged(accountId);
    const std::weak_ptr<AccountPictureCacheBase> weak = weak_from_this();
    uploader->UploadPicture(account, data, mimeType,
                            [weak, accountId, completion = std::move(completion), applyLocally](PictureErrorCode code) {
                                if (const auto self = weak.lock())
                                    self->OnUploadFinished(accountId, completion, applyLocally, code);
                                else if (completion)
                                    completion(code);
                            });
}

bool AccountPictureCacheBase::SetLocalPicture(uint32_t accountId, const std::shared_ptr<rdhelper::ByteArrayTuple>& data,
                                              const std::string& mimeType)
{
    if (!data || data->empty())
        return false;
    // Made once as a test and as the source of the scaled sizes; bytes that give no picture leave
    // the entries untouched. The caller holds m_mutex.
    const PictureHandle picture = CreatePicture(data, 0, mimeType);
    if (!picture)
        return false;
    StoreScaledPictures(accountId, picture);
    // The scaled pictures are held only weakly: the entries keep the bytes, so that a view that
    // asks after they have gone gets them made again rather than nothing.
    for (auto& [size, entry] : m_accounts[accountId].pictures) {
        entry.data = data;
        entry.mimeType = mimeType;
    }
    return true;
}

void AccountPictureCacheBase::StoreScaledPictures(uint32_t accountId, const PictureHandle& picture)
{
    for (const uint32_t size : kStoredSizes)
        StorePicture(accountId, size, ResizePicture(picture, size, size));
}

void AccountPictureCacheBase::OnUploadFinished(uint32_t accountId, const PictureUploadCompletion& completion,
                                               bool applyLocally, PictureErrorCode code)
{
    bool refreshed = false;
    {
        std::lock_guard lock(m_mutex);
        // Only the last upload to end refreshes: with two running, the first takes the count from
        // 2 to 1 and nothing happens, the second takes it to 0.
        if (applyLocally && !ChangeUploadCount(accountId, false)) {
            RefreshAfterUpload(accountId);
            refreshed = true;
        }
    }
    if (refreshed)
        RaisePictureChanged(accountId);
    // Called without the lock, so the caller's function may use the cache or take locks of its
    // own.
    if (completion)
        completion(code);
}

// Returns whether uploads are still running after the change. The count does not go below 0, even
// if the account was cleared in the meantime and its entry starts anew.
bool AccountPictureCacheBase::ChangeUploadCount(uint32_t accountId, bool up)
{
    std::lock_guard lock(m_mutex);
    AccountPictureEntry& account = m_accounts[accountId];
    if (up)
        ++account.uploadsInProgress;
    else if (account.uploadsInProgress > 0)
        --account.uploadsInProgress;
    return account.uploadsInProgress > 0;
}

// Replaces the locally applied picture by the server's once no upload is running; DownloadPicture
// would refuse otherwise. Without an address there is nothing to fetch, and the pictures are
// dropped.
void AccountPictureCacheBase::RefreshAfterUpload(uint32_t accountId)
{
    std::lock_guard lock(m_mutex);
    AccountPictureEntry& account = m_accounts[accountId];
    if (account.baseUrl.empty()) {
        account.pictures.clear();
    } else {
        for (auto it = account.pictures.begin(); it != account.pictures.end();) {
            // Sizes 16 and 64 keep their local picture until the download brings the new one, and
            // get a fresh set of attempts. Larger sizes are erased and fetched when a view asks
            // for them.
            if (it->first == AccountPictureSize16 || it->first == AccountPictureSize64) {
                it->second.downloadAttempts = 0;
                ++it;
            } else {
                it = account.pictures.erase(it);
            }
        }
        const std::string baseUrl = account.baseUrl;
        for (const uint32_t size : {uint32_t(AccountPictureSize16), uint32_t(AccountPictureSize64)})
            DownloadPicture(accountId, baseUrl, size);
    }
}

// Tells listeners which account's picture to ask for again; SetLoggedInAccount passes 0 on
// sign-out. Call it without m_mutex, since listeners may call back into the cache while holding
// their own locks.
void AccountPictureCacheBase::RaisePictureChanged(uint32_t accountId)
{
    auto properties = std::make_shared<rdshared::CEventProperties>();
    properties->SetUInt(kPictureChangedAccountProperty, accountId);
    if (const auto hub = rdshared::CEventHub::GetInstance())
        hub->RaiseEvent(kPictureChangedEvent, properties);
}

void AccountPictureCacheBase::Shutdown()
{
    // Declared outside the locked block, so that both objects are let go only when the function
    // returns, without m_mutex held.
    std::unique_ptr<AccountPictureDownload> downloader;
    std::shared_ptr<AccountPictureUpload> uploader;
    {
        std::lock_guard lock(m_mutex);
        // From here on GetPicture answers empty and late downloads are ignored, so the accounts
        // written below no longer change through them.
        m_shutDown = true;
        downloader = std::move(m_downloader);
        uploader = std::move(m_uploader);
        if (m_releaseTimer)
            m_releaseTimer->Cancel();
    }
    // Writes the file and announces the change, the latter without the lock.
    SetLoggedInAccount(0);
    // Comes after the writing, which needs the accounts still filled.
    Clear();
    m_loggedInConnection.disconnect();
}

} // namespace rdgui
