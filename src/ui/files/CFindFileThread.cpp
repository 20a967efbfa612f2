#include "ui/files/CFindFileThread.h"

#include "core/CException.h"
#include "core/CThread.h"
#include "core/Logging.h"
#include "core/ThreadHelpers.h"
#include "session/CFileManager.h"
#include "ui/files/CFindFileSignal.h"

#include <filesystem>
#include <system_error>

namespace rdgui {

using rdclientbase::CFileManager;
using rdclientbase::WIN32_FIND_DATAW;

CFindFileThread::CFindFileThread(CFindFileSignal* receiver, const std::string& folder)
{
    std::lock_guard lock(m_lock);
    m_thread = std::make_shared<rdhelper::CThread>([this, receiver, folder] { ThreadRun(receiver, folder); });
    m_thread->Start();
}

CFindFileThread::~CFindFileThread()
{
    try {
        if (m_thread) {
            m_thread->RequestStop();
            m_thread->Join();
            m_thread.reset();
        }
    } catch (...) {
    }
}

void CFindFileThread::StopSearch()
{
    if (m_thread)
        m_thread->RequestStop();
}

void CFindFileThread::ThreadRun(CFindFileSignal* receiver, const std::string& folder)
{
    // The receiver may drop this object inside its last two reports: from there on only this copy
    // of the handle is touched.
    std::shared_ptr<rdhelper::CThread> self;
    {
        std::lock_guard lock(m_lock);
        self = m_thread;
    }
    rdhelper::LogThreadPriority(L"FindFile");
    if (receiver)
        receiver->OnFindStarted();

    bool listed = false;
    const std::filesystem::path path(folder);
    if (CFileManager::GetPathKind(path) == CFileManager::PathKindDirectory) {
        std::error_code error;
        std::filesystem::directory_iterator entries(path, error);
        while (!error) {
            if (entries == std::filesystem::directory_iterator() || (self && self->IsStopRequested())) {
                listed = true;
                break;
            }
            const std::filesystem::path entryPath = entries->path();
            WIN32_FIND_DATAW data{};
            try {
                data = CFileManager::Get_WIN32_FIND_DATA(entryPath, false);
            } catch (const rdhelper::CException& e) {
                data = WIN32_FIND_DATAW{};
                RD_LOG(rdhelper::LogLevel::Error, L"FindFileThread.threadRun: " + rdhelper::Utf82WString(e.what()));
            }
            // Following links: a link to a folder is a folder, a dangling one a file.
            const bool isFolder = std::filesystem::is_directory(entryPath, error);
            if (error) {
                // A dangling link has no status to follow; only other failures end the listing.
                if (error != std::errc::no_such_file_or_directory)
                    break;
                error.clear();
            }
            if (receiver) {
                if (isFolder)
                    receiver->OnDirectoryFound(data, folder);
                else
                    receiver->OnFileFound(data, folder);
            }
            entries.increment(error);
        }
    }
    if (listed) {
        if (receiver)
            receiver->OnFindFinished(folder, 0);
    } else {
        uint32_t value = 0;
        if (receiver) {
            receiver->OnFindError(&value);
            receiver->OnFindFinished(folder, value);
        }
    }
    if (self) {
        self->RequestStop();
        self.reset();
    }
}

} // namespace rdgui
