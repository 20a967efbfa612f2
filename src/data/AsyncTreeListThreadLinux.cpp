#include "data/AsyncTreeListThreadLinux.h"

#include "core/CThread.h"
#include "core/FileSystemText.h"
#include "core/Logging.h"
#include "core/TextConversion.h"

#include <boost/format.hpp>

#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace rddatatransceiver {

namespace {
namespace asynctreelist {

// The turns of the process's listings: a listing walks only while it holds one.
struct Turns {
    std::mutex lock;
    std::condition_variable freed;
    uint32_t running = 0;
    uint32_t waiting = 0;
};

// Never destroyed: a released listing may still be ending while the process exits.
Turns& TheTurns()
{
    static Turns* const turns = new Turns;
    return *turns;
}

} // namespace asynctreelist
} // namespace

CAsyncTreeListThreadLinux::CAsyncTreeListThreadLinux(CAsyncTreeList* owner, uint32_t listingId)
    : m_owner(owner), m_ListingId(listingId)
{
}

CAsyncTreeListThreadLinux::~CAsyncTreeListThreadLinux()
{
    // CThread joins, or detaches when this runs on the listing's own thread at its end.
    m_thread.reset();
}

uint32_t CAsyncTreeListThreadLinux::RunningCount()
{
    auto& turns = asynctreelist::TheTurns();
    std::lock_guard<std::mutex> lock(turns.lock);
    return turns.running;
}

uint32_t CAsyncTreeListThreadLinux::WaitingCount()
{
    auto& turns = asynctreelist::TheTurns();
    std::lock_guard<std::mutex> lock(turns.lock);
    return turns.waiting;
}

bool CAsyncTreeListThreadLinux::Init(const LegacyFileInfoGroup& group)
{
    if (group.HasDirectory()) {
        m_input = group;
        return true;
    }
    TreeListMessage message;
    message.code = 2;
    message.listingId = m_ListingId;
    message.group = &group;
    m_owner->Notify(message);
    return false;
}

void CAsyncTreeListThreadLinux::Start()
{
    TreeListMessage message;
    message.code = 3;
    message.listingId = m_ListingId;
    if (!m_owner->Notify(message))
        return;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_thread || m_released)
        return;
    m_thread = std::make_shared<rdhelper::CThread>([this] { ThreadMain(); });
    m_thread->Start();
}

void CAsyncTreeListThreadLinux::Release()
{
    bool freeNow = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_owner = nullptr;
        m_released = true;
        if (m_thread)
            m_thread->RequestStop();
        freeNow = !m_thread || m_ended;
    }
    // A listing that waits for its turn sees the stop at once.
    {
        auto& turns = asynctreelist::TheTurns();
        std::lock_guard<std::mutex> lock(turns.lock);
    }
    asynctreelist::TheTurns().freed.notify_all();
    if (freeNow)
        delete this;
}

bool CAsyncTreeListThreadLinux::StopRequested() const
{
    return m_thread && m_thread->IsStopRequested();
}

void CAsyncTreeListThreadLinux::ThreadMain()
{
    RD_LOG(rdhelper::LogLevel::Info, std::wstring(L"AsyncTreeList: Created Thread"));
    auto& turns = asynctreelist::TheTurns();
    bool walked = false;
    {
        std::unique_lock<std::mutex> lock(turns.lock);
        ++turns.waiting;
        turns.freed.wait(lock, [&] { return turns.running < kMaxRunning || StopRequested(); });
        --turns.waiting;
        walked = !StopRequested();
        if (walked)
            ++turns.running;
    }
    if (walked) {
        LegacyFileInfoGroup result;
        m_result = &result;
        const bool complete = m_input.ForEach(
            [&](const LegacyFileInfo& record, uint32_t) { return AddFileInfo(record, result); });
        {
            // Held through the callback: an owner that goes on another thread waits until it
            // has returned, and never hears from this listing again.
            std::lock_guard<std::recursive_mutex> lock(m_lock);
            if (complete && m_owner) {
                TreeListMessage message;
                message.code = 1;
                message.listingId = m_ListingId;
                message.group = &result;
                m_owner->Notify(message);
            }
        }
        m_result = nullptr;
        {
            std::lock_guard<std::mutex> lock(turns.lock);
            --turns.running;
        }
        turns.freed.notify_all();
    }
    bool freeNow = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_ended = true;
        freeNow = m_released;
    }
    if (freeNow)
        delete this;
}

bool CAsyncTreeListThreadLinux::AddFileInfo(const LegacyFileInfo& record, LegacyFileInfoGroup& result)
{
    result.Add(record);
    if (!record.IsDirectory())
        return true;
    return ListDir(record.GetFullPath(), result);
}

bool CAsyncTreeListThreadLinux::ListDir(const std::wstring& folder, LegacyFileInfoGroup& result)
{
    namespace fs = std::filesystem;
    const auto logError = [](const std::error_code& ec) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"%1% (%2%)") % L"ListDir" % rdhelper::Utf8ToWString(ec.message()));
    };
    std::error_code ec;
    // Default options: links are listed as entries, a linked folder is never entered.
    fs::recursive_directory_iterator it(rdhelper::NarrowFromWString(folder), ec);
    if (ec) {
        logError(ec);
        return true;
    }
    for (const fs::recursive_directory_iterator end; it != end;) {
        const fs::path& path = it->path();
        const std::string text = path.native();
        const std::size_t slash = text.rfind('/');
        const std::string directory = slash == std::string::npos ? std::string() : text.substr(0, slash);
        const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
        struct stat own {};
        if (::lstat(text.c_str(), &own) == 0)
            result.Add(LegacyFileInfo::FromEntry(directory, name, own));
        else
            result.Add(LegacyFileInfo(text));
        if (StopRequested())
            return false;
        it.increment(ec);
        if (ec) {
            logError(ec);
            return true;
        }
    }
    return true;
}

} // namespace rddatatransceiver
