/*
 * Runs the paste of one tree: it checks the announced sizes, creates the tree, then queues one job
 * per file. Each job streams its file into the temporary file, renames or trashes it, and counts
 * the outcome; the job that completes the count sets the final state. The starting thread, the
 * queue's jobs and the window's calls share the fields under one mutex. That mutex is not
 * recursive, so the methods that lock it, and the observer, are called only after it has been
 * released.
 */
#include "clipboard/PasteboardDownloadItem.h"

#include "clipboard/PasteboardDownloadProgress.h"
#include "clipboard/PasteboardDownloadQueue.h"
#include "clipboard/PasteboardDownloadTexts.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "platform/MonotonicClock.h"
#include "platform/Trash.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace rddatatransceiver {

namespace fs = std::filesystem;

namespace {

// Bounds the search for a free name; after this many taken names the move counts as failed.
constexpr int kMaxFinalNameTries = 10000;
// The downloader's small pieces are gathered into writes of this size: a write per piece costs
// the download queue more than the copy it saves.
constexpr size_t kWriteBlockBytes = 256 * 1024;

// Counts the tree's items and its files' announced bytes, stopping once past the limits.
void TallyAnnounced(const PasteboardFileInformation& node, uint64_t& items, uint64_t& bytes)
{
    // Tested on entry to each node, so once a limit is passed the remaining nodes return without
    // being counted.
    if (items > PasteboardDownloadItem::kMaxFiles || bytes > PasteboardDownloadItem::kMaxBytes)
        return;
    ++items;
    if (node.GetFileAttributes().type == PasteboardFileInformation::FileType::Regular) {
        // The sum stops at one byte over the limit instead of growing, so huge announced sizes
        // cannot wrap it round. With 63 GiB counted, a file of 2 GiB exceeds the 1 GiB left and
        // sets the total to kMaxBytes + 1.
        const uint64_t size = node.GetFileAttributes().size.value_or(0);
        bytes = size > PasteboardDownloadItem::kMaxBytes - std::min(bytes, PasteboardDownloadItem::kMaxBytes)
                    ? PasteboardDownloadItem::kMaxBytes + 1
                    : bytes + size;
    }
    for (const PasteboardFileInformation::Ptr& child : node.GetContents())
        if (child)
            TallyAnnounced(*child, items, bytes);
}

// write() may take fewer bytes than asked, so the loop goes on from where it stopped. An
// interrupted call is repeated; a result of zero counts as a failure, which keeps the loop from
// spinning.
bool WriteDownloaded(int fd, const uint8_t* bytes, uint32_t length)
{
    uint32_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += uint32_t(n);
    }
    return true;
}

std::wstring WideName(const std::string& text)
{
    return rdhelper::Utf8ToWString(text);
}

void LogDownloadInfo(const std::wstring& text)
{
    RD_LOG(rdhelper::LogLevel::Info, text);
}

void LogDownloadError(const std::wstring& text)
{
    RD_LOG(rdhelper::LogLevel::Error, text);
}

} // namespace

PasteboardDownloadItem::PasteboardDownloadItem(Downloader downloader, PasteboardFileInformation::Ptr fileInformation,
                                               fs::path targetPath, std::shared_ptr<void> fileProvider)
    : m_downloader(std::move(downloader)), m_fileInformation(std::move(fileInformation)),
      m_targetPath(std::move(targetPath)), m_fileProvider(std::move(fileProvider))
{
}

PasteboardDownloadItem::~PasteboardDownloadItem() = default;

bool PasteboardDownloadItem::WithinLimits(const PasteboardFileInformation::List& roots)
{
    uint64_t items = 0, bytes = 0;
    for (const PasteboardFileInformation::Ptr& root : roots)
        if (root)
            TallyAnnounced(*root, items, bytes);
    return items <= kMaxFiles && bytes <= kMaxBytes;
}

void PasteboardDownloadItem::SetObserver(Observer observer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_observer = std::move(observer);
}

void PasteboardDownloadItem::Notify(Change change)
{
    // The observer is copied and called without the lock, because it may call the getters, which
    // take the same mutex. A call already under way can therefore still reach an observer that has
    // just been replaced.
    Observer observer;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        observer = m_observer;
    }
    if (observer)
        observer(change);
}

void PasteboardDownloadItem::StartDownloadOnQueue(PasteboardDownloadQueue& queue)
{
    PasteboardFileInformation::Ptr root;
    {
        // Reset may drop the tree from another thread; the local pointer keeps it alive for the
        // rest of this method.
        std::lock_guard<std::mutex> guard(m_lock);
        root = m_fileInformation;
    }
    if (!root) {
        // The state is set before the guard is taken, since SetDownloadState locks the same mutex.
        SetDownloadState(kFailed);
        std::lock_guard<std::mutex> guard(m_lock);
        m_fileProvider.reset();
        return;
    }
    const fs::path folder = m_targetPath.lexically_normal();
    // A path with a trailing slash has no file name of its own: "/home/u/Docs/" yields "Docs"
    // through its parent path.
    const std::string folderName = (folder.has_filename() ? folder : folder.parent_path()).filename().string();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_title = PasteboardDownloadTexts::Format(L"IDS_PASTEBOARD_PROGRESS_TITLE", {WideName(root->GetName()), WideName(folderName)});
        m_imageExtension = root->GetPathExtension();
    }
    if (!WithinLimits({root})) {
        LogDownloadError(L"Pasteboard: The partner's files exceed what one paste may hold; nothing is written.");
        SetDownloadState(kFailed);
        std::lock_guard<std::mutex> guard(m_lock);
        m_fileProvider.reset();
        return;
    }
    PasteboardFileInformation::List files;
    root->CreateFileStructureAt(m_targetPath, files);
    uint64_t total = 0;
    for (const PasteboardFileInformation::Ptr& file : files)
        total += file->GetFileAttributes().size.value_or(0);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The count must be set before the first job is queued: a job may end at once, and
        // FileEnded compares its totals with this number.
        m_downloadsStarted = uint32_t(files.size());
        m_lastDisplayUpdate = rdplatform::MonotonicClock::NowMilliseconds();
        m_progressCounts = std::make_shared<PasteboardDownloadProgress>(total);
        m_subtitle = m_progressCounts->LocalizedProgressInformation();
    }
    Notify(Change::Subtitle);
    // Each job holds the item, so it lives until its last file has ended. The item must therefore
    // be owned by a shared_ptr when this is called.
    const std::shared_ptr<PasteboardDownloadItem> self = shared_from_this();
    for (const PasteboardFileInformation::Ptr& file : files)
        queue.Async([self, file] { self->DownloadFile(file); });
    // Without jobs FileEnded never runs, so the final state and the release of the provider happen
    // here.
    if (files.empty()) {
        // Nothing can fail, but a root that could not be made at all is no download.
        SetDownloadState(root->GetFileURL().empty() ? kFailed : kDownloaded);
        std::lock_guard<std::mutex> guard(m_lock);
        m_fileProvider.reset();
    }
}

void PasteboardDownloadItem::DownloadFile(const PasteboardFileInformation::Ptr& file)
{
    Downloader downloader;
    std::shared_ptr<PasteboardDownloadProgress> progress;
    {
        // Copied so that a Reset during the download does not pull them away. After a Reset the
        // copies are empty, and the file takes the failure path below.
        std::lock_guard<std::mutex> guard(m_lock);
        downloader = m_downloader;
        progress = m_progressCounts;
    }
    const fs::path temporary = file->GetFileURL();
    const uint64_t size = file->GetFileAttributes().size.value_or(0);
    // There is no O_CREAT: the file must already exist from the creation of the tree. O_NOFOLLOW
    // makes the open fail if a symbolic link has taken its place.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = fd >= 0 && downloader.start && progress;
    if (ok) {
        uint64_t count = 0;
        bool writeFailed = false;
        std::vector<uint8_t> pending;
        pending.reserve(size_t(std::min<uint64_t>(size, kWriteBlockBytes)));
        // The first write error stays set, and later blocks are discarded instead of being written
        // after a gap.
        const auto writePending = [&] {
            if (!writeFailed && !pending.empty())
                writeFailed = !WriteDownloaded(fd, pending.data(), uint32_t(pending.size()));
            pending.clear();
        };
        // The block refers to locals of this method, which works because `start` delivers on this
        // thread and returns only afterwards.
        const DataBlock block = [&](const uint8_t* bytes, uint32_t length) {
            if (writeFailed)
                return;
            // Bytes beyond the announced size would pass the limits the paste was checked against.
            if (length > size - count) {
                // The gathered bytes are written before the flag is set, since writePending writes
                // nothing once it is.
                writePending();
                writeFailed = true;
                return;
            }
            // Count never exceeds the size, so the subtraction in the test above cannot wrap. With
            // a size of 10000 and 8192 counted, 1808 more bytes fit and a piece of 4096 fails the
            // file.
            count += length;
            progress->AddBytesDownloaded(length);
            pending.insert(pending.end(), bytes, bytes + length);
            if (pending.size() >= kWriteBlockBytes)
                writePending();
            const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds();
            // The count equals the piece's length at the first piece and the size at the last;
            // pieces between them wait for the interval.
            bool update = count == length || count == size;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                // The time of the last refresh belongs to the whole item, so the interval carries
                // on from one file to the next.
                update = update || now - m_lastDisplayUpdate > kDisplayIntervalMilliseconds;
                if (update)
                    m_lastDisplayUpdate = now;
            }
            if (update)
                UpdateDisplay();
        };
        ok = downloader.start(block, file->GetIndex(), size, file->GetFileName());
        // What arrived is written even when the rest failed: the partial file goes to the trash.
        writePending();
        // An item the partner ends early is a cut file, not a finished one.
        ok = ok && !writeFailed && count == size;
    }
    // close() can report a write error that write() did not, so its result counts too. It stands
    // first in the condition so that the descriptor is closed even when the download has already
    // failed.
    if (fd >= 0)
        ok = ::close(fd) == 0 && ok;
    if (ok)
        DownloadFinished(temporary, file);
    else
        DownloadFailed(temporary);
    // Comes last, because by now exactly one of the two outcomes has been counted for this file.
    FileEnded();
}

void PasteboardDownloadItem::UpdateDisplay()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // After a Reset there is nothing left to show, and no observer is called.
        if (!m_progressCounts)
            return;
        m_progress = m_progressCounts->FractionCompleted();
        m_subtitle = m_progressCounts->LocalizedProgressInformation();
    }
    Notify(Change::Subtitle);
}

fs::path PasteboardDownloadItem::AvailableFileURL(const fs::path& folder, const std::string& name,
                                                  const std::string& pathExtension, int attempt)
{
    // An empty extension adds no dot: the second try for "Makefile" is "Makefile 2".
    const std::string suffix = pathExtension.empty() ? std::string() : "." + pathExtension;
    return folder / (attempt <= 1 ? name + suffix : name + " " + std::to_string(attempt) + suffix);
}

void PasteboardDownloadItem::DownloadFinished(const fs::path& temporary, const PasteboardFileInformation::Ptr& file)
{
    LogDownloadInfo(L"Pasteboard: Download successful");
    bool moved = false;
    // The rename itself refuses a taken name, so no file that appears meanwhile is replaced.
    for (int attempt = 1; attempt <= kMaxFinalNameTries && !moved; ++attempt) {
        // The target lies in the temporary file's own folder, so this is a plain rename without
        // copying. Only a taken name leads to another try; any other error ends the loop.
        const fs::path target = AvailableFileURL(temporary.parent_path(), file->GetName(), file->GetPathExtension(), attempt);
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            moved = true;
        else if (errno != EEXIST)
            break;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (moved) {
        LogDownloadInfo(L"Pasteboard: Move to final location of downloaded file succeeded.");
        ++m_downloadsFinished;
    } else {
        // The bytes stay under the temporary name, where the user finds them; the item fails.
        LogDownloadError(L"Pasteboard: Move to final location of downloaded file failed.");
        // Counted in both totals: the failure lets FileEnded reach its sum, and the separate count
        // tells it that the bytes are still on the disk.
        ++m_movesFailed;
        ++m_downloadsFailed;
    }
}

void PasteboardDownloadItem::DownloadFailed(const fs::path& temporary)
{
    LogDownloadInfo(L"Pasteboard: Download failed, moving partial file to trash");
    // Done before the lock is taken, so readers of the item do not wait for the file system.
    TrashFileAtURL(temporary);
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_downloadsFailed;
}

void PasteboardDownloadItem::FileEnded()
{
    uint32_t started = 0, finished = 0, failed = 0, movesFailed = 0;
    fs::path root;
    {
        // The totals are read together, so the comparison below works on one consistent state.
        // After a Reset the root path stays empty and no tree is trashed.
        std::lock_guard<std::mutex> guard(m_lock);
        started = m_downloadsStarted;
        finished = m_downloadsFinished;
        failed = m_downloadsFailed;
        movesFailed = m_movesFailed;
        if (m_fileInformation)
            root = m_fileInformation->GetFileURL();
    }
    // Only the last file gets past this: of three files, the second ends with 1 + 1 and returns,
    // the third with 2 + 1 and goes on.
    if (finished + failed != started)
        return;
    if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Info)
        rdhelper::Log(boost::wformat(L"Pasteboard: %1% of %2% files were downloaded successfully, %3% files failed") %
                          finished % started % failed,
                      rdhelper::LogLevel::Info);
    // One failed file is enough for kFailed, even if the others arrived. With three files all
    // failed, one of them only in its move, 3 - 1 is not 3 and the tree stays; with no failed
    // move, 3 - 0 equals 3 and it is trashed.
    if (failed != 0) {
        // Nothing arrived: the tree made for it goes too. A file kept under its temporary name
        // arrived and stays.
        if (failed - movesFailed == started && !root.empty())
            TrashFileAtURL(root);
        SetDownloadState(kFailed);
    } else {
        SetDownloadState(kDownloaded);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_fileProvider.reset();
}

void PasteboardDownloadItem::SetDownloadState(uint32_t state)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Stored before the notification, so an observer that asks for the state gets the new one.
        m_downloadState = state;
    }
    Notify(Change::DownloadState);
}

void PasteboardDownloadItem::Stop()
{
    // Called outside the lock, since a running download takes it for each piece. The jobs still
    // queued are not removed; each runs, fails and is counted, so the final state is still
    // reached.
    std::function<void()> stop;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        stop = m_downloader.stop;
    }
    if (stop)
        stop();
}

void PasteboardDownloadItem::Reset()
{
    // The counters, the state and the file provider stay, because jobs still on the queue need
    // them to finish in FileEnded.
    std::lock_guard<std::mutex> guard(m_lock);
    m_observer = nullptr;
    m_downloader = Downloader();
    m_fileInformation.reset();
    m_imageExtension.reset();
    m_progressCounts.reset();
    m_progress = 0.0f;
    m_subtitle.clear();
    m_title.clear();
}

void PasteboardDownloadItem::TrashFileAtURL(const fs::path& path)
{
    // The path is empty when the file or folder was never created.
    if (!path.empty())
        rdplatform::Trash::MoveToTrash(path);
}

std::wstring PasteboardDownloadItem::Title() const
{
    // The text is copied under the lock, because another thread may replace it meanwhile.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_title;
}

std::wstring PasteboardDownloadItem::Subtitle() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_subtitle;
}

std::optional<std::string> PasteboardDownloadItem::ImageExtension() const
{
    // Holds nothing before the start and after a Reset.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_imageExtension;
}

bool PasteboardDownloadItem::RootIsFolder() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // False once Reset has dropped the tree, whatever the root was.
    return m_fileInformation && m_fileInformation->GetFileAttributes().type == PasteboardFileInformation::FileType::Folder;
}

float PasteboardDownloadItem::Progress() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Changes together with the subtitle in UpdateDisplay, so between refreshes it lags behind the
    // bytes received.
    return m_progress;
}

uint32_t PasteboardDownloadItem::GetDownloadState() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_downloadState;
}

uint32_t PasteboardDownloadItem::DownloadsStarted() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_downloadsStarted;
}

uint32_t PasteboardDownloadItem::DownloadsFinished() const
{
    // Counts files that have their final name, not those kept under the temporary one.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_downloadsFinished;
}

uint32_t PasteboardDownloadItem::DownloadsFailed() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_downloadsFailed;
}

} // namespace rddatatransceiver
