#include "clipboard/PasteboardFilePromise.h"

#include "core/Guid.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "platform/IPasteboard.h"
#include "platform/Paths.h"
#include "platform/PrivateFiles.h"
#include "session/HelperFuncs.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rddatatransceiver {

namespace fs = std::filesystem;

namespace {

// A requested type's name in a log line is at most this long.
constexpr size_t kLoggedTypeLength = 100;

std::string FileUri(const std::string& path)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~' || c == '/') {
            uri += char(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

std::mutex& DefaultFoldersLock()
{
    static std::mutex lock;
    return lock;
}

PasteboardFilePromise::WatchedFolders& DefaultFolders()
{
    static PasteboardFilePromise::WatchedFolders folders;
    return folders;
}

PasteboardFilePromise::Bytes BytesOf(const std::string& text)
{
    return PasteboardFilePromise::Bytes(text.begin(), text.end());
}

} // namespace

PasteboardFilePromise::PasteboardFilePromise(Partner partner, ItemSink itemSink, SaveOffer saveOffer)
    : m_partner(std::move(partner)), m_itemSink(std::move(itemSink)), m_saveOffer(std::move(saveOffer)),
      m_observerFactory(&rdplatform::FileSystemObserver::WithFileToLookFor),
      m_watchedFolders(&PasteboardFilePromise::DefaultWatchedFolders)
{
}

void PasteboardFilePromise::SetDefaultWatchedFolders(WatchedFolders folders)
{
    std::lock_guard<std::mutex> guard(DefaultFoldersLock());
    DefaultFolders() = std::move(folders);
}

std::vector<fs::path> PasteboardFilePromise::DefaultWatchedFolders()
{
    WatchedFolders folders;
    {
        std::lock_guard<std::mutex> guard(DefaultFoldersLock());
        folders = DefaultFolders();
    }
    return folders ? folders() : std::vector<fs::path>{rdplatform::Paths::HomeFolder()};
}

PasteboardFilePromise::~PasteboardFilePromise()
{
    std::shared_ptr<rdplatform::FileSystemObserver> observer;
    fs::path marker;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        observer = std::move(m_observer);
        marker = m_marker;
    }
    if (observer) {
        observer->SetDelegate({});
        observer->Stop();
    }
    if (!marker.empty())
        ::unlink(marker.c_str());
}

fs::path PasteboardFilePromise::MarkerFolder()
{
    const fs::path runtime = rdplatform::Paths::RuntimeFolder();
    if (runtime.empty())
        return rdplatform::PrivateFiles::TemporaryFolder();
    const fs::path folder = runtime / kMarkerFolderName;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return rdplatform::PrivateFiles::IsPrivateFolder(folder) ? folder : fs::path();
}

bool PasteboardFilePromise::BelongsToUser(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    const bool owned = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
    ::close(fd);
    return owned;
}

fs::path PasteboardFilePromise::MarkerPath() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_state == State::Waiting ? m_marker : fs::path();
}

void PasteboardFilePromise::SetTerminating()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_terminating = true;
}

std::optional<PasteboardFilePromise::Bytes> PasteboardFilePromise::DataForType(const std::string& type)
{
    if (type != rdplatform::IPasteboard::kUriListType && type != kGnomeCopiedFilesType)
        return std::nullopt;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_terminating || m_state == State::Delivered)
            return std::nullopt;
    }
    if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Info)
        rdhelper::Log(L"Pasteboard: Data requested for type: " +
                          rdclientbase::HelperFuncs::LogField(rdhelper::Utf8ToWString(type), kLoggedTypeLength),
                      rdhelper::LogLevel::Info);
    // A file manager asks again and again (to know whether it can paste): the marker handed out
    // stays the one watched for until the paste or the time-out.
    if (!MakeMarker())
        return std::nullopt;
    std::lock_guard<std::mutex> guard(m_lock);
    if (type == kGnomeCopiedFilesType)
        return BytesOf("copy\n" + m_markerUri);
    return BytesOf(m_markerUri + "\r\n");
}

bool PasteboardFilePromise::MakeMarker()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_state == State::Waiting)
            return true;
    }
    const fs::path folder = MarkerFolder();
    if (folder.empty()) {
        RD_LOG(rdhelper::LogLevel::Error, L"Pasteboard: No private folder for the paste marker");
        return false;
    }
    // Hidden, so file managers show nothing of it once it is pasted.
    const fs::path marker = folder / ("." + rdhelper::CreateGuidStringUtf8(rdhelper::GuidDigitsOnly));
    if (!rdplatform::PrivateFiles::CreateExclusive(marker)) {
        RD_LOG(rdhelper::LogLevel::Error, L"Pasteboard: The paste marker could not be made");
        return false;
    }
    std::shared_ptr<rdplatform::FileSystemObserver> observer = m_observerFactory(marker.filename().string());
    // Asking for the folders may wait on the desktop's file managers: not under the lock.
    const std::vector<fs::path> folders = observer ? m_watchedFolders() : std::vector<fs::path>();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Another request made its marker meanwhile, or the promise ended: that one stands.
        if (observer && m_state != State::Waiting && m_state != State::Delivered && !m_terminating) {
            m_marker = marker;
            m_markerUri = FileUri(marker.string());
            m_observer = observer;
            m_state = State::Waiting;
            observer->SetDelegate(weak_from_this());
            observer->StartObservingAtPaths(folders);
            return true;
        }
    }
    ::unlink(marker.c_str());
    std::lock_guard<std::mutex> guard(m_lock);
    return m_state == State::Waiting;
}

void PasteboardFilePromise::EndWatch()
{
    std::shared_ptr<rdplatform::FileSystemObserver> observer;
    fs::path marker;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        observer = std::move(m_observer);
        marker = std::move(m_marker);
        m_marker.clear();
    }
    if (observer) {
        observer->SetDelegate({});
        observer->Stop();
    }
    if (!marker.empty())
        ::unlink(marker.c_str());
}

void PasteboardFilePromise::FileSystemObserverDidObserveChangeInFile(rdplatform::FileSystemObserver&,
                                                                    const std::string& fileName, const fs::path& folder)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_state != State::Waiting || m_terminating)
            return;
    }
    if (!BelongsToUser(folder)) {
        // Another user can make a copy of the name in a folder of theirs; only the user's own
        // folders take the partner's files.
        RD_LOG(rdhelper::LogLevel::Error, L"Pasteboard: Ignored a paste location that does not belong to the user");
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_state != State::Waiting)
            return;
        m_state = State::Delivered;
    }
    RD_LOG(rdhelper::LogLevel::Info, L"Pasteboard: Detected paste location; Starting download.");
    const fs::path copy = folder / fileName;
    struct stat status {};
    if (::lstat(copy.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        ::unlink(copy.c_str());
    EndWatch();
    Deliver(folder);
}

void PasteboardFilePromise::FileSystemObserverDidTimeout(rdplatform::FileSystemObserver&)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_state != State::Waiting)
            return;
        m_state = State::Lost;
    }
    RD_LOG(rdhelper::LogLevel::Error, L"Pasteboard: Unable to detect paste location");
    EndWatch();
    if (!m_saveOffer)
        return;
    const std::weak_ptr<PasteboardFilePromise> weak = weak_from_this();
    m_saveOffer([weak](const fs::path& folder) {
        if (const auto self = weak.lock())
            self->SaveInto(folder);
    });
}

void PasteboardFilePromise::SaveInto(const fs::path& folder)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_state == State::Delivered || m_terminating)
            return;
        m_state = State::Delivered;
    }
    EndWatch();
    Deliver(folder);
}

void PasteboardFilePromise::Deliver(const fs::path& folder)
{
    // Held before the clipboard lets the item go: the item holds the provider, whose end would end
    // the downloads the paste starts.
    const std::shared_ptr<void> provider = m_partner.keepAlive.lock();
    const std::shared_ptr<void> receiverHold = m_partner.holdReceiver ? m_partner.holdReceiver() : nullptr;
    const std::shared_ptr<void> keepAlive =
        std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(provider, receiverHold);
    // The promise is used up: the same clipboard cannot be pasted twice.
    rdplatform::IPasteboard::General()->Clear();
    const PasteboardFileInformation::List roots =
        m_partner.fileInformation ? m_partner.fileInformation() : PasteboardFileInformation::List();
    if (!PasteboardDownloadItem::WithinLimits(roots)) {
        RD_LOG(rdhelper::LogLevel::Error, L"Pasteboard: The partner's files exceed what one paste may hold; nothing is written.");
        return;
    }
    if (roots.empty())
        return;
    uint64_t total = 0;
    for (const PasteboardFileInformation::Ptr& root : roots)
        if (root)
            total += root->GetFileAttributes().size.value_or(0);
    if (m_partner.startTransmission)
        m_partner.startTransmission(total);
    for (const PasteboardFileInformation::Ptr& root : roots) {
        if (!root || !m_partner.makeDownloader || !m_itemSink)
            continue;
        m_itemSink(std::make_shared<PasteboardDownloadItem>(m_partner.makeDownloader(), root, folder, keepAlive));
    }
}

} // namespace rddatatransceiver
