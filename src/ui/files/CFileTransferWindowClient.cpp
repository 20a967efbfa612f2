/*
 * Takes one partner's file transfer window through opening, browsing and closing. InitiateSession
 * stores the mediator that ShowWindow builds the window with, so it belongs first; ShowWindow then
 * starts both sides at the folders remembered for the partner. A local navigation creates a search
 * whose reports come back through the OnFind methods, while a remote one sends a request whose
 * answer comes back through DirectoryReceived. Remote results go through PostToMainThread, which
 * drops them once the window is gone. CloseWindow ends it all for good: it saves the last folders,
 * releases the engine's client and stops the search.
 */
#include "ui/files/CFileTransferWindowClient.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "data/DataTransceiverClassicalFileTransfer.h"
#include "data/DataTransceiverManagerGUI.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/FileTransferCommands.h"
#include "data/ParticipantOptionsClassicalFileTransfer.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CPseudoSocket.h"
#include "session/CServerClientBase.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/files/CFindFileThread.h"
#include "ui/files/IFileTransferWindowView.h"
#include "ui/kit/CMainThreadCall.h"

#include <boost/format.hpp>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <variant>

namespace rdgui {

using rdclientbase::CFileManager;
using rdclientbase::WIN32_FIND_DATAW;

namespace {

// Inside a stored path "?" and "|" would end the partner part or the local folder early.
std::wstring EscapeStartFolder(const std::wstring& path)
{
    // The percent sign is escaped too, or a folder really named "a%3F" would come back as "a?".
    // Stored as "a%253F", it is read back as "a%3F".
    std::wstring escaped;
    for (wchar_t c : path) {
        switch (c) {
        case L'%': escaped += L"%25"; break;
        case L'?': escaped += L"%3F"; break;
        case L'|': escaped += L"%7C"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

// Undoes EscapeStartFolder in one pass and never looks again at a character it has produced. A
// percent sign that starts none of the three codes is kept as it stands, so "50%" and "a%20b" come
// back unchanged.
std::wstring UnescapeStartFolder(const std::wstring& stored)
{
    std::wstring path;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        // Two characters must follow the percent sign: in "%25" the test is 0 + 2 < 3 and the code
        // is read, while in "%2" it fails and the text is copied literally.
        if (stored[i] == L'%' && i + 2 < stored.size()) {
            const std::wstring code = stored.substr(i + 1, 2);
            if (code == L"25" || code == L"3F" || code == L"7C") {
                path += code == L"25" ? L'%' : code == L"3F" ? L'?' : L'|';
                // Skips the two code digits; the loop's own step then passes the percent sign.
                i += 2;
                continue;
            }
        }
        path += stored[i];
    }
    return path;
}

// The partner part of an entry: the text before its first "?"; none without one.
std::optional<std::wstring> PartnerPart(const std::wstring& entry)
{
    const std::size_t mark = entry.find(L'?');
    if (mark == std::wstring::npos)
        return std::nullopt;
    return entry.substr(0, mark);
}

std::string Narrow(const std::wstring& text) { return rdhelper::WStringToUtf8OrEmpty(text); }
std::wstring Wide(const std::string& text) { return rdhelper::Utf8ToWString(text); }

// Gives the extension without its dot: "a.tar.gz" gives "gz". A name without an extension, a name
// such as ".profile" and a name ending in a dot give an empty string.
std::string ExtensionOf(const std::wstring& name)
{
    const std::string extension = std::filesystem::path(Narrow(name)).extension().string();
    return extension.empty() ? extension : extension.substr(1);
}

// An empty folder, which the listing of the roots passes, leaves the name as the whole path.
std::string JoinPath(const std::string& folder, const std::wstring& name)
{
    if (folder.empty())
        return Narrow(name);
    return (std::filesystem::path(folder) / Narrow(name)).string();
}

} // namespace

CFileTransferWindowClient::CFileTransferWindowClient(const std::weak_ptr<rdshared::CConnectionHandler>& session)
    : m_session(session),
      m_partnerLog(std::make_unique<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"FileTransferWindow"); }))
{
    // The ID is copied now because CloseWindow needs it to save the start folders, when the
    // session may already be gone. Without a session or its parameters it stays 0.
    if (const auto locked = session.lock())
        if (const auto& params = locked->GetConnectParam())
            m_partnerId = params->PartnerID;
}

// Does nothing more if the window was closed before, as m_closed makes CloseWindow return at once.
// During destruction weak_from_this gives no owner, so PostToMainThread refuses new work.
CFileTransferWindowClient::~CFileTransferWindowClient() { CloseWindow(); }

// Needs a client already owned by a shared_ptr, since shared_from_this is used for both the
// mediator and the status handler. Both get weak references, so neither keeps this client alive.
// Returns false when an operation handler is already held, or when the session, the manager or its
// file transfer feature is not there.
bool CFileTransferWindowClient::InitiateSession(const rdhelper::ParticipantIdentifier& partner,
                                                const std::shared_ptr<DataTransceiverManagerGUI>& manager)
{
    std::shared_ptr<IFileTransferClientMediator> mediator;
    if (const auto factory = IFileTransferWindowFactory::Get())
        mediator = factory->CreateMediator(std::weak_ptr<IFileTransferClientWindowOperations>(shared_from_this()));
    {
        // The mediator is stored before the checks that can fail, so ShowWindow has it even when
        // this method returns false.
        std::lock_guard lock(m_stateLock);
        m_mediator = mediator;
        if (m_operationHandler)
            return false;
    }
    const auto session = m_session.lock();
    if (!session || !manager)
        return false;
    const auto feature = manager->GetClassicalFileTransfer();
    if (!feature)
        return false;
    auto sessionOptions = std::make_shared<rddatatransceiver::DataTransceiverSessionOptions>(
        rddatatransceiver::DataTransceiverSessionOptions::SideControlling);
    sessionOptions->SetSocket(session->GetSocket());
    sessionOptions->SetConnectionParameters(session->GetConnectParam());
    const auto options = rddatatransceiver::ParticipantOptionsClassicalFileTransfer::Create(sessionOptions);
    options->SetParticipantId(partner);
    options->SetFileTransferStatusHandler(
        std::weak_ptr<rddatatransceiver::IClassicalFileTransferStatusHandlerBase>(shared_from_this()));
    const auto handler = feature->CreateClientInstance(options);
    // The lock is taken again only now, so that it is not held while the feature creates the
    // client instance.
    std::lock_guard lock(m_stateLock);
    m_operationHandler = handler;
    m_manager = manager;
    return true;
}

bool CFileTransferWindowClient::IsActive() { return IsWindowVisible(); }

bool CFileTransferWindowClient::HasWindow()
{
    const auto window = GetWindow();
    return window && window->HasWindow();
}

bool CFileTransferWindowClient::IsWindowVisible()
{
    const auto window = GetWindow();
    return window && window->IsWindowVisible();
}

void CFileTransferWindowClient::ShowWindow()
{
    const auto factory = IFileTransferWindowFactory::Get();
    std::shared_ptr<IFileTransferWindowView> window;
    // The main thread makes and shows the window while this thread waits; it never waits on
    // this thread in turn, and a main thread that is not running yet runs nothing here.
    CMainThreadCall::RunAndWait([&] {
        std::shared_ptr<IFileTransferClientMediator> mediator;
        {
            std::lock_guard lock(m_stateLock);
            // Tested on the main thread, right before the window would be made, because a close
            // may have come in while this work was waiting. The outer window pointer then stays
            // null and ShowWindow ends with the log line below.
            if (m_closed)
                return;
            window = m_controller;
            mediator = m_mediator;
        }
        if (!window && factory) {
            window = factory->CreateWindow(mediator);
            std::lock_guard lock(m_stateLock);
            m_controller = window;
        }
        if (window)
            window->ShowWindow();
    });
    if (!window) {
        RD_LOG(rdhelper::LogLevel::Error, L"CFileTransferWindowClient::ShowWindow: no window");
        return;
    }

    // A partner without an entry gives two empty folders: the local side then shows the roots, and
    // the remote side asks for the empty path.
    const StartDirectories folders = ReadStartDirectories();
    const std::string remote = Narrow(folders.remote);
    {
        // Set before the partner has answered, so that closing the window early saves the
        // remembered remote folder again instead of an empty one.
        std::lock_guard lock(m_stateLock);
        m_currentRemoteFolder = remote;
    }
    PostToMainThread([this, remote] { NavigateToRemotePath(remote); });

    std::string local = Narrow(folders.local);
    if (!local.empty()) {
        std::error_code error;
        // The overload with an error code does not throw. A missing folder is an expected case and
        // is dropped without a log entry; another error, such as a denied permission, is logged
        // first. Both leave the path empty, which leads to the roots.
        const std::filesystem::file_status status = std::filesystem::status(local, error);
        if (error && error != std::errc::no_such_file_or_directory) {
            rdhelper::LogException(L"CFileTransferWindowClient::ShowWindow",
                                   std::filesystem::filesystem_error("status", local, error));
            local.clear();
        } else if (!std::filesystem::exists(status)) {
            local.clear();
        }
    }
    NavigateToLocalPath(local);
}

void CFileTransferWindowClient::CloseWindow()
{
    std::shared_ptr<IFileTransferWindowView> window;
    std::string local;
    std::string remote;
    {
        std::lock_guard lock(m_stateLock);
        // The first caller sets m_closed under the lock and does the work; a later call, the
        // destructor's included, returns here.
        if (m_closed)
            return;
        m_closed = true;
        // Once the pointer is taken out, GetWindow returns null and HasWindow false, so work
        // already queued for the main thread is dropped when its turn comes. The folders are
        // copied under the same lock for saving below.
        window = std::move(m_controller);
        m_controller.reset();
        m_mediator.reset();
        local = m_currentLocalFolder;
        remote = m_currentRemoteFolder;
    }
    if (window) {
        // Closing the window tells the mediator, whose close finds this client closed.
        if (CMainThreadCall::IsMainThread())
            window->Close();
        else
            CMainThreadCall::RunOrPost([window] { window->Close(); });
        // A posted close holds its own reference to the window, so this one can go before that
        // close has run.
        window.reset();
        // Only a window that was shown has folders to remember: a client whose window never
        // opened would overwrite the partner's entry with empty folders.
        SaveStartDirectories(Wide(local), Wide(remote));
    }

    std::shared_ptr<DataTransceiverManagerGUI> manager;
    {
        std::lock_guard lock(m_stateLock);
        // From here on NavigateToLocalPath starts no search for a folder and a queued remote
        // listing is ignored. With the handler gone, remote requests do nothing.
        m_closing = true;
        m_operationHandler.reset();
        manager = m_manager.lock();
    }
    // A question of the engine's thread must not hold up the release below, which waits for it.
    CancelPendingQuestions();
    // Runs without m_stateLock: this call waits for the engine's thread, and a report on that
    // thread that needed the lock would block both.
    if (manager)
        if (const auto feature = manager->GetClassicalFileTransfer())
            feature->ResetClientInstance();

    // The search works with a plain pointer to this client, so its thread has to end before the
    // client's memory goes.
    StopSearch();
    {
        std::lock_guard lock(m_dialogLock);
        CloseProgressDialog();
    }

    if (const auto session = m_session.lock()) {
        const auto& params = session->GetConnectParam();
        auto properties = std::make_shared<rdshared::CEventProperties>();
        // A session without connection parameters is reported with ID 0.
        properties->SetUInt(rdshared::EventParam::SessionID, params ? uint32_t(params->SessionID) : 0);
        rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_FILE_TRANSFER_WINDOW_CLOSED, properties);
        // The socket is closed here only when the session's mode is file transfer; in another mode
        // this method leaves the connection open.
        if (params && params->GetConnectionMode() == rdshared::CConnectParam::ModeFileTransfer)
            if (const auto& socket = session->GetSocket())
                socket->Close(false);
    }
}

// Just sends the request. The remote folder on record changes when the listing arrives and
// ShowRemoteDirectory runs; after a close there is no handler and the call does nothing.
void CFileTransferWindowClient::NavigateToRemotePath(const std::string& path)
{
    if (const auto handler = GetOperationHandler())
        handler->GetDirectory(std::wstring(), path);
}

void CFileTransferWindowClient::NavigateToLocalPath(const std::string& path)
{
    // Held from stopping the old search to storing the new one, so that two navigations at once
    // cannot each start a search and lose track of the other's.
    std::lock_guard navigation(m_navigateLock);
    StopSearch();
    if (path.empty()) {
        ShowLocalRoots();
        return;
    }
    {
        std::lock_guard lock(m_stateLock);
        if (m_closing)
            return;
    }
    auto search = std::make_shared<CFindFileThread>(this, path);
    std::lock_guard lock(m_searchLock);
    m_search = std::move(search);
}

void CFileTransferWindowClient::StopSearch()
{
    // The pointer is moved out under the lock, but the join happens after the lock is released.
    // OnFindError takes m_searchLock on the search thread, so joining while holding it would
    // deadlock.
    std::shared_ptr<CFindFileThread> search;
    {
        std::lock_guard lock(m_searchLock);
        search = std::move(m_search);
        m_search.reset();
    }
    if (search) {
        search->StopSearch();
        // Joins the search thread; its reports hand work to the main thread without waiting.
        search.reset();
    }
}

void CFileTransferWindowClient::ShowLocalRoots()
{
    // Sends the same start, entries and finish as a search does, so the window needs no separate
    // path for the roots. The empty folder passed at the end also becomes the current local
    // folder.
    OnFindStarted();
    for (const WIN32_FIND_DATAW& root : CFileManager::GetRootItems(true))
        OnDirectoryFound(root, std::string());
    OnFindFinished(std::string(), 0);
}

void CFileTransferWindowClient::WriteToLog(const std::wstring& text)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The reentrant call fills a local structure; std::localtime shares one between threads, and
    // log lines can come from the search thread as well as others.
    localtime_r(&now, &local);
    if (const auto window = GetWindow())
        window->WriteToLog(FormatLogLine(text, local.tm_hour, local.tm_min, local.tm_sec));
}

std::wstring CFileTransferWindowClient::FormatLogLine(const std::wstring& text, int hour, int minute, int second)
{
    // For example, 9, 5, 3 and "Done" give "09:05:03 Done" and a line break. The text is passed as
    // an argument, so percent signs in it are not read as format directives.
    return (boost::wformat(L"%02d:%02d:%02d %s\n") % hour % minute % second % FileTableEntry::OneLine(text)).str();
}

std::string CFileTransferWindowClient::GetCurrentLocalDirectory()
{
    std::lock_guard lock(m_stateLock);
    return m_currentLocalFolder;
}

std::string CFileTransferWindowClient::GetCurrentRemoteDirectory()
{
    std::lock_guard lock(m_stateLock);
    return m_currentRemoteFolder;
}

// Local listing -------------------------------------------------------------------------------

// A record's time of last writing; none for a record without one (a root, the home entry), which
// would read as the file-time epoch of 1601.
std::optional<int64_t> CFileTransferWindowClient::WrittenTime(const WIN32_FIND_DATAW& data)
{
    const int64_t fileTime = rddatatransceiver::FileTimeValue(data.ftLastWriteTime);
    if (fileTime == 0)
        return std::nullopt;
    return CFileManager::FileTimeToUnixTime(fileTime);
}

// The kind of report decides first: a file report makes a file row whatever the attributes say. In
// a directory report the directory attribute is tested before the volume one, so a record with
// both becomes a folder. A volume gets no date, and a record with neither attribute keeps the
// default type.
FileTableEntry CFileTransferWindowClient::MakeLocalEntry(const WIN32_FIND_DATAW& data, const std::string& folder,
                                                         bool directoryReport)
{
    FileTableEntry entry;
    entry.name = CFileManager::GetFindDataName(data);
    entry.icon = {FileIcon::OfFile, JoinPath(folder, entry.name)};
    const std::optional<int64_t> written = WrittenTime(data);
    if (!directoryReport) {
        entry.type = FileTableEntry::kTypeFile;
        entry.size = CFileManager::GetFindDataSize(data);
        entry.modificationDate = written;
    } else if (data.dwFileAttributes & CFileManager::kAttributeDirectory) {
        entry.type = data.dwReserved0 != 0 ? std::wstring(FileTableEntry::kTypeSpecialFolder)
                                           : GetLocalizedWString(L"IDS_FT_STRING_FOLDER");
        entry.directory = true;
        entry.modificationDate = written;
    } else if (data.dwFileAttributes & CFileManager::kAttributeVolume) {
        entry.type = FileTableEntry::kTypeRoot;
        entry.directory = true;
    } else {
        entry.modificationDate = written;
    }
    return entry;
}

void CFileTransferWindowClient::OnFindStarted()
{
    if (const auto window = GetWindow())
        window->LocalFindStart();
}

void CFileTransferWindowClient::OnFileFound(const WIN32_FIND_DATAW& data, const std::string& folder)
{
    if (const auto window = GetWindow())
        window->FoundLocalFileItem(MakeLocalEntry(data, folder, false));
}

void CFileTransferWindowClient::OnDirectoryFound(const WIN32_FIND_DATAW& data, const std::string& folder)
{
    if (const auto window = GetWindow())
        window->FoundLocalFileItem(MakeLocalEntry(data, folder, true));
}

void CFileTransferWindowClient::OnFindFinished(const std::string& folder, uint32_t)
{
    // Recorded before the window hears of it: a window told the listing ended may at once copy
    // into the folder it shows.
    {
        std::lock_guard lock(m_stateLock);
        m_currentLocalFolder = folder;
    }
    if (const auto window = GetWindow())
        window->LocalFindEnd(folder);
}

void CFileTransferWindowClient::OnFindError(uint32_t* error)
{
    // errno is read before anything else here, since writing to the log could change it. A code
    // the caller has already filled in is kept.
    if (error && *error == 0)
        *error = uint32_t(errno);
    WriteToLog(GetLocalizedWString(L"IDS_FT_MSG_FOLDER_ACCESS_DENIED"));
    // On the search thread: dropping the search here does not wait for it.
    std::shared_ptr<CFindFileThread> search;
    {
        // If StopSearch on another thread has taken the pointer already, nothing is left to stop
        // here.
        std::lock_guard lock(m_searchLock);
        search = std::move(m_search);
        m_search.reset();
    }
    if (search)
        search->StopSearch();
}

// Remote listing ------------------------------------------------------------------------------

FileTableEntry CFileTransferWindowClient::MakeRemoteEntry(const WIN32_FIND_DATAW& data)
{
    FileTableEntry entry;
    entry.name = CFileManager::GetFindDataName(data);
    // Backslashes become slashes, so a root named "C:\" is shown as "C:/". This comes before the
    // extension is taken from the name below.
    for (wchar_t& c : entry.name)
        if (c == L'\\')
            c = L'/';
    entry.modificationDate = WrittenTime(data);
    if (data.dwFileAttributes & CFileManager::kAttributeDirectory) {
        entry.type = data.dwReserved0 != 0 ? std::wstring(FileTableEntry::kTypeSpecialFolder)
                                           : GetLocalizedWString(L"IDS_FT_STRING_FOLDER");
        entry.directory = true;
        entry.icon.kind = FileIcon::OfFolder;
    } else if (data.dwFileAttributes & CFileManager::kAttributeVolume) {
        entry.type = FileTableEntry::kTypeRoot;
        entry.directory = true;
        entry.root = true;
        entry.icon = {FileIcon::OfFile, "/"};
    } else {
        entry.type = FileTableEntry::kTypeFile;
        entry.size = CFileManager::GetFindDataSize(data);
        // The partner's file is not on this computer, so its icon is chosen by extension, where a
        // local entry gives a path.
        entry.icon = {FileIcon::OfFileType, ExtensionOf(entry.name)};
    }
    return entry;
}

void CFileTransferWindowClient::DirectoryReceived(Records records, uint32_t count, const std::wstring& folder,
                                                  DriveTypes)
{
    // Exactly 4096 characters still pass. An ignored listing leaves the shown table and the
    // current remote folder as they were. The warning goes through the limiter because a partner
    // can send such listings over and over.
    if (folder.size() > kMaxPartnerFolderLength) {
        RD_LOG_LIMITED(*m_partnerLog, L"listing of an over-long folder", rdhelper::LogLevel::Warning,
                       boost::wformat(L"CFileTransferWindowClient::DirectoryReceived: a listing of a folder of %1% "
                                      L"characters is ignored") %
                           folder.size());
        return;
    }
    PostToMainThread([this, records = std::move(records), count, folder = Narrow(folder)] {
        {
            // Checked when the work runs, not when it is queued, as closing may have begun in
            // between.
            std::lock_guard lock(m_stateLock);
            if (m_closing)
                return;
        }
        ShowRemoteDirectory(folder, records, count);
    });
}

// An empty folder means the list of roots: the volumes also go to the window as remote paths, and
// there is no entry for going up. Another folder gets that entry first. Without records the table
// holds just that entry, so the user can still leave the folder.
void CFileTransferWindowClient::ShowRemoteDirectory(const std::string& folder, const Records& records, uint32_t count)
{
    const auto window = GetWindow();
    std::vector<FileTableEntry> entries;
    if (records) {
        // The count comes with the report and may not match the records: a count of 10 with 3
        // records uses 3, which keeps the index inside the vector.
        const std::size_t used = std::min<std::size_t>(count, records->size());
        if (folder.empty()) {
            std::vector<std::string> roots;
            for (std::size_t i = 0; i < used; ++i)
                if ((*records)[i].dwFileAttributes & CFileManager::kAttributeVolume)
                    roots.push_back(Narrow(CFileManager::GetFindDataName((*records)[i])));
            if (window)
                window->SetRemotePaths(roots);
        } else {
            entries.push_back(FileTableEntry::NavigateUpwardsEntry());
        }
        // Goes from the last record to the first, so three records are added as 2, 1, 0. The
        // decrement is part of the test, so the unsigned index cannot wrap inside the loop, and
        // zero records add nothing.
        for (std::size_t i = used; i-- > 0;)
            entries.push_back(MakeRemoteEntry((*records)[i]));
    } else {
        entries.push_back(FileTableEntry::NavigateUpwardsEntry());
    }
    {
        // Recorded before the window gets the files, so that an action it starts at once already
        // finds the folder it shows.
        std::lock_guard lock(m_stateLock);
        m_currentRemoteFolder = folder;
    }
    if (window)
        window->FoundRemoteFiles(entries, folder);
}

void CFileTransferWindowClient::SetRemoteBusy(bool busy)
{
    PostToMainThread([this, busy] {
        if (const auto window = GetWindow())
            window->SetRemoteText(GetLocalizedWString(busy ? L"IDS_FT_STRING_REMOTEMACHINEPROCESS"
                                                           : L"IDS_FT_STRING_REMOTEMACHINE"));
    });
}

void CFileTransferWindowClient::RenameFinished()
{
    PostToMainThread([this] {
        // Lists the folder again to show the new name. The current folder is read when the work
        // runs, so a navigation completed meanwhile is respected.
        if (const auto handler = GetOperationHandler())
            handler->GetDirectory(std::wstring(), GetCurrentRemoteDirectory());
    });
}

// Start folders -------------------------------------------------------------------------------

CFileTransferWindowClient::StartDirectories
CFileTransferWindowClient::ReadStartDirectories(const std::vector<std::wstring>& entries, uint32_t partnerId)
{
    // IDs are compared as text. For partner 42, "42?/home/u|C:/Data" gives the local folder
    // "/home/u" and the remote folder "C:/Data". An entry without a bar is skipped and the search
    // goes on.
    const std::wstring partner = std::to_wstring(partnerId);
    for (const std::wstring& entry : entries) {
        const auto part = PartnerPart(entry);
        if (!part || *part != partner)
            continue;
        const std::wstring rest = entry.substr(part->size() + 1);
        const std::size_t bar = rest.find(L'|');
        if (bar == std::wstring::npos)
            continue;
        // Unescaping has to follow the split; done earlier, a bar within a folder name would be
        // taken for the separator.
        return {UnescapeStartFolder(rest.substr(0, bar)), UnescapeStartFolder(rest.substr(bar + 1))};
    }
    return {};
}

std::vector<std::wstring> CFileTransferWindowClient::SaveStartDirectories(std::vector<std::wstring> entries,
                                                                          uint32_t partnerId,
                                                                          const StartDirectories& folders)
{
    const std::wstring partner = std::to_wstring(partnerId);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const auto part = PartnerPart(*it);
        if (part && *part == partner) {
            // Erasing invalidates the iterator, so the loop has to end here. One removal is
            // enough, as each save removes the partner's entry before adding a new one.
            entries.erase(it);
            break;
        }
    }
    // The newest entry goes last; the oldest go first when there are too many.
    entries.push_back(partner + L"?" + EscapeStartFolder(folders.local) + L"|" + EscapeStartFolder(folders.remote));
    // With 64 entries and a new partner there are 65, and the first one goes. A known partner's
    // entry was removed above, so the count stays at 64 and nobody else is dropped.
    if (entries.size() > kMaxStartDirectories)
        entries.erase(entries.begin(), entries.begin() + std::ptrdiff_t(entries.size() - kMaxStartDirectories));
    return entries;
}

namespace {

std::vector<std::wstring> StoredStartDirectories()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!settings)
        return {};
    const rdhelper::PropertyValue value = settings->GetValue(rdshared::UserSettingsKeys::FT_Start_Directories);
    // A value of another type is treated like an empty list, and the next save replaces it.
    if (const auto* list = std::get_if<std::vector<std::wstring>>(&value))
        return *list;
    return {};
}

} // namespace

CFileTransferWindowClient::StartDirectories CFileTransferWindowClient::ReadStartDirectories() const
{
    return ReadStartDirectories(StoredStartDirectories(), m_partnerId);
}

void CFileTransferWindowClient::SaveStartDirectories(const std::wstring& local, const std::wstring& remote)
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!settings)
        return;
    // The list is read afresh at saving, so entries stored for other partners since this window
    // opened are kept.
    settings->SetValue(rdshared::UserSettingsKeys::FT_Start_Directories,
                       SaveStartDirectories(StoredStartDirectories(), m_partnerId, {local, remote}), false,
                       rdhelper::ChangedByLogic);
}

// Main-thread hand-off ------------------------------------------------------------------------

void CFileTransferWindowClient::PostToMainThread(std::function<void()> work)
{
    // Nothing is handed over once destruction has begun.
    const std::shared_ptr<CFileTransferWindowClient> self = weak_from_this().lock();
    if (!self)
        return;
    // The work may capture a plain this pointer, because the strong reference beside it keeps the
    // client alive until the work has run.
    CMainThreadCall::RunOrPost([self, work = std::move(work)] { self->RunIfWindowExists(work); });
}

void CFileTransferWindowClient::RunIfWindowExists(const std::function<void()>& work)
{
    // The window is looked for when the work runs; it may have closed since the work was queued.
    if (HasWindow() && work)
        work();
}

// Returns a strong reference, so a caller can use the window without the lock even if CloseWindow
// clears m_controller meanwhile. Callers must expect null.
std::shared_ptr<IFileTransferWindowView> CFileTransferWindowClient::GetWindow() const
{
    std::lock_guard lock(m_stateLock);
    return m_controller;
}

std::shared_ptr<rddatatransceiver::IClassicalFileTransferOperationHandlerClient>
CFileTransferWindowClient::GetOperationHandler() const
{
    std::lock_guard lock(m_stateLock);
    return m_operationHandler;
}

} // namespace rdgui
