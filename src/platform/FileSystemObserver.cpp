#include "platform/FileSystemObserver.h"

#include "platform/MonotonicClock.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rdplatform {

namespace fs = std::filesystem;

void FileSystemObserver::SetDelegate(std::weak_ptr<FileSystemObserverDelegate> delegate)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_delegate = std::move(delegate);
}

std::shared_ptr<FileSystemObserverDelegate> FileSystemObserver::Delegate() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_delegate.lock();
}

void FileSystemObserver::ReportChange(const fs::path& folder)
{
    if (const auto delegate = Delegate())
        delegate->FileSystemObserverDidObserveChangeInFile(*this, m_fileToLookFor, folder);
}

void FileSystemObserver::ReportTimeout()
{
    if (const auto delegate = Delegate())
        delegate->FileSystemObserverDidTimeout(*this);
}

namespace {

// How often the watch thread looks at the clock while nothing happens.
constexpr int kClockSliceMilliseconds = 50;
constexpr uint32_t kFolderEvents = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// What the watch thread works on: it shares it with the observer, so an observer released in a
// callback, on the watch thread itself, leaves the thread what it still reads.
struct InotifyWatch {
    ~InotifyWatch()
    {
        if (inotify >= 0)
            ::close(inotify);
        if (wake >= 0)
            ::close(wake);
    }

    // Breadth first, so the folders nearest the roots are watched before the limit is met.
    void WatchTree(const fs::path& top, int depth)
    {
        std::deque<std::pair<fs::path, int>> pending{{top, depth}};
        while (!pending.empty() && folders.size() < FileSystemObserver::kMaxWatches) {
            auto [folder, level] = pending.front();
            pending.pop_front();
            const int wd = ::inotify_add_watch(inotify, folder.c_str(), kFolderEvents);
            if (wd < 0)
                continue;
            folders[wd] = {folder, level};
            if (level >= FileSystemObserver::kMaxDepth)
                continue;
            std::error_code error;
            for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
                const std::string name = it->path().filename().string();
                std::error_code kind;
                if (name.empty() || name[0] == '.' || it->is_symlink(kind) || !it->is_directory(kind))
                    continue;
                pending.emplace_back(it->path(), level + 1);
            }
        }
    }

    std::atomic<bool> stopping{false};
    int inotify = -1;
    int wake = -1;
    uint64_t deadline = 0;
    // Watch descriptor to its folder and depth; the watch thread's alone once it runs.
    std::map<int, std::pair<fs::path, int>> folders;
};

class InotifyObserver : public FileSystemObserver, public std::enable_shared_from_this<InotifyObserver> {
public:
    using FileSystemObserver::FileSystemObserver;
    ~InotifyObserver() override
    {
        Stop();
        if (m_thread.joinable()) {
            if (m_thread.get_id() == std::this_thread::get_id())
                m_thread.detach();
            else
                m_thread.join();
        }
    }

    void StartObservingAtPaths(const std::vector<fs::path>& roots) override
    {
        if (m_started.exchange(true))
            return;
        m_watch->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        m_watch->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        m_watch->deadline = MonotonicClock::NowMilliseconds() + kTimeoutMilliseconds;
        if (m_watch->inotify >= 0)
            for (const fs::path& root : roots)
                m_watch->WatchTree(root.lexically_normal(), 0);
        m_thread = std::thread([watch = m_watch, self = weak_from_this(), name = FileToLookFor()] { Run(watch, self, name); });
    }

    void Stop() override
    {
        m_watch->stopping = true;
        if (m_watch->wake >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(m_watch->wake, &one, sizeof one);
        }
    }

private:
    static void Run(const std::shared_ptr<InotifyWatch>& watch, const std::weak_ptr<InotifyObserver>& self,
                    const std::string& name)
    {
        alignas(inotify_event) char buffer[16 * 1024];
        while (!watch->stopping) {
            if (MonotonicClock::NowMilliseconds() >= watch->deadline) {
                if (const auto observer = self.lock(); observer && !watch->stopping)
                    observer->ReportTimeout();
                return;
            }
            pollfd fds[2] = {{watch->inotify, POLLIN, 0}, {watch->wake, POLLIN, 0}};
            const int ready = ::poll(fds, 2, kClockSliceMilliseconds);
            if (ready <= 0 || watch->stopping || !(fds[0].revents & POLLIN))
                continue;
            const ssize_t length = ::read(watch->inotify, buffer, sizeof buffer);
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= length && !watch->stopping;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                if (const auto folder = Handle(*watch, *event, name))
                    if (const auto observer = self.lock(); observer && !watch->stopping)
                        observer->ReportChange(*folder);
            }
        }
    }

    // The folder in which the name appeared, if it did.
    static std::optional<fs::path> Handle(InotifyWatch& watch, const inotify_event& event, const std::string& marker)
    {
        if (event.mask & IN_IGNORED) {
            watch.folders.erase(event.wd);
            return std::nullopt;
        }
        const auto found = watch.folders.find(event.wd);
        if (found == watch.folders.end() || event.len == 0)
            return std::nullopt;
        const std::string name(event.name, ::strnlen(event.name, event.len));
        const auto [folder, level] = found->second;
        if (event.mask & IN_ISDIR) {
            // A folder made (or moved in) after the start, as one made to paste into.
            if (level < kMaxDepth && !name.empty() && name[0] != '.')
                watch.WatchTree(folder / name, level + 1);
            return std::nullopt;
        }
        if (name == marker)
            return folder;
        return std::nullopt;
    }

    std::atomic<bool> m_started{false};
    const std::shared_ptr<InotifyWatch> m_watch = std::make_shared<InotifyWatch>();
    std::thread m_thread;
};

} // namespace

std::shared_ptr<FileSystemObserver> FileSystemObserver::WithFileToLookFor(const std::string& fileName)
{
    return std::make_shared<InotifyObserver>(fileName);
}

} // namespace rdplatform
