// Watches folder trees for a file of one name to appear and tells its delegate in which folder it
// did, or that none did within the time limit. The clipboard's file promise uses it to see where
// the user pasted the partner's files: the file manager copies the promised marker file there.
//
// The one implementation (Start) watches with inotify: each root and the folders below it to a
// depth of kMaxDepth, hidden folders below a root and links left out, folders made later within
// that depth included, at most kMaxWatches folders in all. Callbacks come on the observer's own
// thread, each paste of the name as it is seen, until Stop, the time-out or the observer's end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdplatform {

class FileSystemObserver;

class FileSystemObserverDelegate {
public:
    virtual ~FileSystemObserverDelegate() = default;
    virtual void FileSystemObserverDidObserveChangeInFile(FileSystemObserver& observer, const std::string& fileName,
                                                          const std::filesystem::path& folder) = 0;
    virtual void FileSystemObserverDidTimeout(FileSystemObserver& observer) = 0;
};

class FileSystemObserver {
public:
    // On the monotonic clock, so tests run it on a manual one.
    static constexpr uint64_t kTimeoutMilliseconds = 60000;
    static constexpr int kMaxDepth = 4;
    static constexpr size_t kMaxWatches = 16384;

    // The inotify observer.
    static std::shared_ptr<FileSystemObserver> WithFileToLookFor(const std::string& fileName);

    explicit FileSystemObserver(std::string fileToLookFor) : m_fileToLookFor(std::move(fileToLookFor)) {}
    virtual ~FileSystemObserver() = default;
    FileSystemObserver(const FileSystemObserver&) = delete;
    FileSystemObserver& operator=(const FileSystemObserver&) = delete;

    // An empty delegate ends the reports (a callback running meanwhile still ends).
    void SetDelegate(std::weak_ptr<FileSystemObserverDelegate> delegate);
    // Starts watching the trees; once per observer.
    virtual void StartObservingAtPaths(const std::vector<std::filesystem::path>& roots) = 0;
    void StartObservingAtPath(const std::filesystem::path& root) { StartObservingAtPaths({root}); }
    // Ends the watch; no callback follows.
    virtual void Stop() = 0;
    const std::string& FileToLookFor() const { return m_fileToLookFor; }

protected:
    void ReportChange(const std::filesystem::path& folder);
    void ReportTimeout();

private:
    std::shared_ptr<FileSystemObserverDelegate> Delegate() const;

    const std::string m_fileToLookFor;
    mutable std::mutex m_lock;
    std::weak_ptr<FileSystemObserverDelegate> m_delegate;
};

} // namespace rdplatform
