// Walks the files and folders selected for a classic file transfer on a thread of its own, for
// summing sizes, sending and deleting, and reports what it meets through signals whose slots the
// transfer threads connect before Start. Links to folders are reported as files of size 0 and
// never descended, so a delete removes the link and not what it points to.
#pragma once

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace rdhelper {
class CThread;
class LogRepeatLimiter;
} // namespace rdhelper

namespace rddatatransceiver {

class CRecursiveFindFile {
public:
    enum Flags : uint32_t {
        // Report every folder again once its content has been reported.
        eDirAfterContent = 1,
        // Do not report a folder before its content.
        eNoDirBeforeContent = 2,
    };
    // Folders before their content: summing, uploading, downloading. Folders after their content
    // only: deleting, so that a folder is reported once it has been emptied.
    static constexpr uint32_t kFlagsFoldersFirst = 0;
    static constexpr uint32_t kFlagsFoldersLast = eDirAfterContent | eNoDirBeforeContent;
    // Levels of folders a walk enters; a folder below them is reported as an error (ELOOP).
    static constexpr std::size_t kMaxDepth = 256;

    // Paths are narrow (UTF-8). Slots run on the search thread, in the order of connection; a
    // slot sets `cancel` to skip the rest of the walk at that level (see Run).
    using StartedSignal = boost::signals2::signal<void(CRecursiveFindFile&)>;
    using FileFoundSignal =
        boost::signals2::signal<void(CRecursiveFindFile&, const std::string& path, const uint64_t& size, bool& cancel)>;
    using FinishedSignal = boost::signals2::signal<void(CRecursiveFindFile&, int32_t result)>;
    // 0 for a missing name or an unreadable size; the system error number for a folder that
    // cannot be read, given by reference to the search's result.
    using ErrorSignal = boost::signals2::signal<void(CRecursiveFindFile&, int32_t& error)>;
    using DirectorySignal = boost::signals2::signal<void(CRecursiveFindFile&, const std::string& path, bool& cancel)>;

    explicit CRecursiveFindFile(const std::wstring& name);
    // Stops the search and waits for its thread: never destroy the object on that thread.
    virtual ~CRecursiveFindFile();
    CRecursiveFindFile(const CRecursiveFindFile&) = delete;
    CRecursiveFindFile& operator=(const CRecursiveFindFile&) = delete;

    // Once per object, after the slots are connected. `names` are entries of `root`; a name that
    // is absolute, empty or has a "." or ".." component counts as missing.
    void Start(const std::string& root, const std::vector<std::string>& names, uint32_t flags);
    // Requests a stop and returns at once; the search then reports nothing more but
    // m_SignalFinished.
    void Stop();
    // Null until Start. A slot or the owner asks it whether a stop was requested, or requests one.
    std::shared_ptr<rdhelper::CThread> GetThread() const;

    const std::wstring& GetName() const { return m_Name; }

    StartedSignal m_SignalStarted;
    FileFoundSignal m_SignalFileFound;
    FinishedSignal m_SignalFinished;
    ErrorSignal m_SignalError;
    DirectorySignal m_SignalDirectory;

protected:
    // The body of the search thread.
    virtual void Run();

private:
    struct FolderId {
        uint64_t device = 0;
        uint64_t inode = 0;
        bool operator==(const FolderId&) const = default;
    };
    struct FolderIdHash {
        std::size_t operator()(const FolderId& id) const noexcept;
    };
    // An open directory handle with the read errors already reported for it.
    struct OpenFolder;

    bool StopRequested() const;
    // Reports one top-level name; false when the walk of the names is to end.
    bool VisitName(const std::string& name, bool& cancel, std::vector<std::string>& folders);
    // `path` holds the folder's path on entry and again on return; `parentFd` and `entry` open it.
    void SearchInDirectory(int parentFd, const char* entry, std::string& path, int32_t& result, bool& cancel);
    // Reports the folder's files; true when it holds subfolders.
    bool ReportFiles(OpenFolder& folder, std::string& path, int32_t& result, bool& cancel);
    void SearchSubfolders(OpenFolder& folder, std::string& path, int32_t& result, bool& cancel);
    void ReportFolderError(int32_t& result, int error);

    std::shared_ptr<rdhelper::CThread> m_Thread;
    mutable std::mutex m_ThreadLock;
    std::wstring m_Name;
    std::string m_Root;
    uint32_t m_Flags = 0;
    std::vector<std::string> m_Names;
    std::unique_ptr<rdhelper::LogRepeatLimiter> m_LogLimiter;
    // Folders already entered, so that a bind mount or a folder named twice is walked once. The
    // one state that outlives the current branch: 16 bytes per folder this walk enters, no names.
    std::unordered_set<FolderId, FolderIdHash> m_Visited;
    // Folders open on the current branch.
    std::size_t m_Depth = 0;
};

} // namespace rddatatransceiver
