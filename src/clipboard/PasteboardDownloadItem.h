// One top-level file or folder of the partner's clipboard being pasted into a folder: it creates
// the tree there, fetches the bytes of every file in turn on the download window's serial queue,
// writes each into its temporary file, moves a finished file to its final name and puts a failed
// one into the trash, and keeps the title, the progress text, the icon and the progress value of
// its row in the download window. The file promise makes one item per top-level item of a paste.
//
// What a paste may hold is bounded by the sizes the partner announces, before anything is
// written: at most kMaxFiles items and kMaxBytes bytes; a file's bytes beyond its announced size
// are not written, and the file fails.
#pragma once

#include "clipboard/PasteboardFileInformation.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rddatatransceiver {

class PasteboardDownloadProgress;
class PasteboardDownloadQueue;

class PasteboardDownloadItem : public std::enable_shared_from_this<PasteboardDownloadItem> {
public:
    enum DownloadState : uint32_t { kRunning = 0, kDownloaded = 1, kFailed = 2 };
    static constexpr uint64_t kMaxFiles = PasteboardFileInformation::kMostDescriptors;
    static constexpr uint64_t kMaxBytes = uint64_t(64) << 30;
    // The display is refreshed at most this often while a file downloads, besides its first and
    // last piece.
    static constexpr uint64_t kDisplayIntervalMilliseconds = 500;

    using DataBlock = std::function<void(const uint8_t* bytes, uint32_t length)>;
    // The partner's bytes of one file, through the paste's downloader: `start` delivers the file of
    // the data index in pieces and returns, on the calling thread, true when all of it arrived;
    // `stop` makes the running and every later download of the downloader end at once.
    struct Downloader {
        std::function<bool(const DataBlock& block, uint32_t dataIndex, uint64_t fileSize, const std::string& fileName)> start;
        std::function<void()> stop;
    };
    // What the download window hears: the subtitle (with the progress) changed, or the state.
    // Called on the thread that made the change, the download queue's as a rule.
    enum class Change { Subtitle, DownloadState };
    using Observer = std::function<void(Change)>;

    // `fileProvider` is kept until the item's last file has ended.
    PasteboardDownloadItem(Downloader downloader, PasteboardFileInformation::Ptr fileInformation,
                           std::filesystem::path targetPath, std::shared_ptr<void> fileProvider);
    ~PasteboardDownloadItem();

    // Whether roots announce at most kMaxFiles items (files and folders) and kMaxBytes bytes.
    static bool WithinLimits(const PasteboardFileInformation::List& roots);

    void SetObserver(Observer observer);
    // Sets the title and the icon, creates the tree in the target folder and queues one job per
    // file; without a file the state is kDownloaded at once. On the caller's thread.
    void StartDownloadOnQueue(PasteboardDownloadQueue& queue);
    // The user's cancel: the running file and every later one of the item end and are trashed.
    void Stop();
    // Lets go of everything the item holds; the window calls it when the item leaves its list.
    void Reset();

    std::wstring Title() const;
    std::wstring Subtitle() const;
    // The icon: nothing for the generic content icon, else the root's extension (empty for none).
    std::optional<std::string> ImageExtension() const;
    bool RootIsFolder() const;
    // The whole item's fraction of bytes downloaded, 0 to 1.
    float Progress() const;
    uint32_t GetDownloadState() const;
    uint32_t DownloadsStarted() const;
    uint32_t DownloadsFinished() const;
    uint32_t DownloadsFailed() const;
    const std::filesystem::path& TargetPath() const { return m_targetPath; }

    // Moves the item to the user's trash; failures are ignored.
    static void TrashFileAtURL(const std::filesystem::path& path);
    // A free location in the folder for the name and extension: "a.txt", "a 2.txt", "a 3.txt" ...
    static std::filesystem::path AvailableFileURL(const std::filesystem::path& folder, const std::string& name,
                                                  const std::string& pathExtension, int attempt);

private:
    void DownloadFile(const PasteboardFileInformation::Ptr& file);
    void DownloadFinished(const std::filesystem::path& temporary, const PasteboardFileInformation::Ptr& file);
    void DownloadFailed(const std::filesystem::path& temporary);
    void FileEnded();
    void UpdateDisplay();
    void SetDownloadState(uint32_t state);
    void Notify(Change change);

    mutable std::mutex m_lock;
    Observer m_observer;
    std::optional<std::string> m_imageExtension;
    float m_progress = 0.0f;
    std::wstring m_title;
    std::wstring m_subtitle;
    Downloader m_downloader;
    PasteboardFileInformation::Ptr m_fileInformation;
    const std::filesystem::path m_targetPath;
    uint32_t m_downloadState = kRunning;
    std::shared_ptr<PasteboardDownloadProgress> m_progressCounts;
    uint32_t m_downloadsStarted = 0;
    uint32_t m_downloadsFinished = 0;
    uint32_t m_downloadsFailed = 0;
    // Files that arrived but could not take their final name: kept under the temporary one.
    uint32_t m_movesFailed = 0;
    std::shared_ptr<void> m_fileProvider;
    uint64_t m_lastDisplayUpdate = 0;
};

} // namespace rddatatransceiver
