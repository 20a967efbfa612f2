#include "ui/files/FiletransferController.h"

#include "core/TextConversion.h"
#include "ui/files/FileTransferClientMediating.h"
#include "ui/files/FileTransferClientMediator.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/RDFoundation.h"

#include <utility>

namespace rdgui {

namespace {

std::wstring ControllerWide(const std::string& utf8) { return rdhelper::Utf8ToWString(utf8); }

// The folder with the name appended as a path component; in the list of roots (no folder) the
// names are full paths already.
std::wstring Join(const std::wstring& folder, const std::wstring& name)
{
    if (folder.empty())
        return name;
    if (folder.back() == L'/')
        return folder + name;
    return folder + L'/' + name;
}

// The path without its last component: "/a/b/" and "/a/b" give "/a", "/a" and "/" give "/", a
// path without a slash gives the empty path.
std::wstring Parent(std::wstring path)
{
    while (path.size() > 1 && path.back() == L'/')
        path.pop_back();
    const std::size_t slash = path.rfind(L'/');
    if (slash == std::wstring::npos)
        return std::wstring();
    if (slash == 0)
        return L"/";
    return path.substr(0, slash);
}

} // namespace

FiletransferController::FiletransferController(std::shared_ptr<FileTransferClientMediating> mediator)
    : m_mediator(std::move(mediator))
{
    m_local.pathChoices = {L"/"};
}

FiletransferController::~FiletransferController() = default;

void FiletransferController::AttachWidgets(std::unique_ptr<IFiletransferWindowWidgets> widgets)
{
    m_widgets = std::move(widgets);
    m_hasWindow = m_widgets != nullptr;
}

void FiletransferController::OnMainThread(std::function<void()> work)
{
    CMainThreadCall::RunOrPost([weak = weak_from_this(), work = std::move(work)] {
        if (const auto self = weak.lock(); self && !self->m_closed)
            work();
    });
}

void FiletransferController::ShowWindow()
{
    OnMainThread([this] {
        if (!m_widgets)
            return;
        m_widgets->Show();
        m_widgets->Raise();
        m_visible = true;
    });
}

void FiletransferController::OrderFront()
{
    OnMainThread([this] {
        if (m_widgets)
            m_widgets->Raise();
    });
}

void FiletransferController::Close()
{
    OnMainThread([this] {
        if (m_widgets)
            m_widgets->Close();
        WindowClosed();
    });
}

void FiletransferController::WindowClosed()
{
    if (m_closed)
        return;
    // The mediator's close may let the last owner go.
    const auto keep = weak_from_this().lock();
    m_closed = true;
    m_visible = false;
    m_hasWindow = false;
    if (m_mediator)
        m_mediator->Close();
}

bool FiletransferController::HasWindow() const { return m_hasWindow; }

bool FiletransferController::IsWindowVisible() const { return m_visible; }

void FiletransferController::WriteToLog(const std::wstring& line)
{
    OnMainThread([this, line] {
        if (m_widgets)
            m_widgets->AppendLog(line);
    });
}

void FiletransferController::LocalFindStart() { QueueLocal({LocalEvent::Start, {}, {}}); }

void FiletransferController::FoundLocalFileItem(const FileTableEntry& entry)
{
    QueueLocal({LocalEvent::Entry, entry, {}});
}

void FiletransferController::LocalFindEnd(const std::string& path) { QueueLocal({LocalEvent::End, {}, path}); }

void FiletransferController::QueueLocal(LocalEvent event)
{
    {
        std::lock_guard lock(m_localLock);
        const bool entry = event.kind == LocalEvent::Entry;
        m_localEvents.push_back(std::move(event));
        if (entry)
            ++m_queuedEntries;
        if (m_drainQueued)
            return;
        // Entries wait for a batch to fill, unless the listing is slow: each batch costs the main
        // thread a merge of the whole table, so one per entry would cost it the square.
        const auto now = std::chrono::steady_clock::now();
        if (entry && m_queuedEntries < kBatchSize && now - m_lastDrainQueued < kBatchWait)
            return;
        m_drainQueued = true;
        m_lastDrainQueued = now;
    }
    OnMainThread([this] { DrainLocal(); });
}

void FiletransferController::DrainLocal()
{
    for (;;) {
        std::deque<LocalEvent> taken;
        {
            std::lock_guard lock(m_localLock);
            std::size_t entries = 0;
            // A batch or less is taken whole, so that the lister waits for no copying.
            if (m_queuedEntries <= kBatchSize) {
                taken.swap(m_localEvents);
                m_queuedEntries = 0;
            }
            while (!m_localEvents.empty() && entries < kBatchSize) {
                entries += m_localEvents.front().kind == LocalEvent::Entry;
                m_queuedEntries -= m_localEvents.front().kind == LocalEvent::Entry;
                taken.push_back(std::move(m_localEvents.front()));
                m_localEvents.pop_front();
            }
        }
        std::vector<FileTableEntry> batch;
        for (LocalEvent& event : taken) {
            switch (event.kind) {
            case LocalEvent::Start:
                batch.clear();
                ResetTable(FileTableSide::Local, {FileTableEntry::NavigateUpwardsEntry()});
                break;
            case LocalEvent::Entry:
                batch.push_back(std::move(event.entry));
                break;
            case LocalEvent::End:
                AppendRows(FileTableSide::Local, std::move(batch));
                batch.clear();
                SetPathValue(FileTableSide::Local, ControllerWide(event.path));
                break;
            }
        }
        AppendRows(FileTableSide::Local, std::move(batch));
        {
            std::lock_guard lock(m_localLock);
            if (m_localEvents.empty()) {
                m_drainQueued = false;
                return;
            }
        }
        // The rest waits its turn, so that the window answers between batches.
        if (CMainThreadCall::Post([weak = weak_from_this()] {
                if (const auto self = weak.lock(); self && !self->m_closed)
                    self->DrainLocal();
            }))
            return;
    }
}

void FiletransferController::ResetTable(FileTableSide side, std::vector<FileTableEntry>&& entries)
{
    Side& table = SideOf(side);
    const std::size_t cutBefore = table.model.CutCount();
    if (m_widgets)
        m_widgets->BeginReset(side);
    table.model.Clear();
    table.model.Append(std::move(entries));
    table.proxy.Reset();
    if (m_widgets) {
        m_widgets->EndReset(side);
        if (cutBefore != table.model.CutCount())
            m_widgets->StatusChanged(side);
    }
}

void FiletransferController::AppendRows(FileTableSide side, std::vector<FileTableEntry>&& entries)
{
    if (entries.empty())
        return;
    Side& table = SideOf(side);
    const std::size_t shown = table.proxy.RowCount();
    const std::size_t cutBefore = table.model.CutCount();
    table.model.Append(std::move(entries));
    if (table.model.Size() > shown) {
        if (m_widgets)
            m_widgets->BeginAppend(side, shown, table.model.Size() - 1);
        table.proxy.TakeAppendedRows();
        if (m_widgets)
            m_widgets->EndAppend(side);
        if (!table.proxy.IsSortedFrom(shown)) {
            if (m_widgets)
                m_widgets->BeginReorder(side);
            table.proxy.MergeFrom(shown);
            if (m_widgets)
                m_widgets->EndReorder(side);
        }
    }
    if (m_widgets && cutBefore != table.model.CutCount())
        m_widgets->StatusChanged(side);
}

void FiletransferController::FoundRemoteFiles(const std::vector<FileTableEntry>& entries, const std::string& directory)
{
    auto rows = std::make_shared<std::vector<FileTableEntry>>(entries);
    OnMainThread([this, rows, directory] {
        ResetTable(FileTableSide::Remote, std::move(*rows));
        SetPathValue(FileTableSide::Remote, ControllerWide(directory));
    });
}

void FiletransferController::SetRemoteText(const std::wstring& text)
{
    OnMainThread([this, text] {
        m_remoteText = text;
        if (m_widgets)
            m_widgets->RemoteTextChanged();
    });
}

void FiletransferController::SetRemotePaths(const std::vector<std::string>& paths)
{
    OnMainThread([this, paths] {
        m_remote.pathChoices.clear();
        for (const std::string& path : paths)
            m_remote.pathChoices.push_back(ControllerWide(path));
        if (m_widgets)
            m_widgets->PathChanged(FileTableSide::Remote);
    });
}

std::shared_ptr<rdshared::IMessageBox> FiletransferController::NewSheet()
{
    return m_widgets ? m_widgets->NewSheet() : nullptr;
}

std::wstring FiletransferController::StatusText(FileTableSide side) const
{
    const std::size_t cut = SideOf(side).model.CutCount();
    if (cut == 0)
        return std::wstring();
    return FileTransferClientMediator::FormatText(
        L"IDS_FT_ROWS_NOT_SHOWN", {std::to_wstring(cut), std::to_wstring(FileTableModel::kMaxRows)});
}

void FiletransferController::SetPathValue(FileTableSide side, const std::wstring& path)
{
    // The client sets the folder it has just listed: no second navigation follows.
    SideOf(side).pathValue = path;
    SideOf(side).pathAsked.reset();
    if (m_widgets)
        m_widgets->PathChanged(side);
}

void FiletransferController::SortTable(FileTableSide side, const FileTableSortDescriptor& descriptor)
{
    if (m_widgets)
        m_widgets->BeginReorder(side);
    SideOf(side).proxy.Sort(descriptor);
    if (m_widgets)
        m_widgets->EndReorder(side);
}

std::wstring FiletransferController::CurrentDirectory(FileTableSide side) const
{
    if (!m_mediator)
        return std::wstring();
    return side == FileTableSide::Local ? m_mediator->CurrentLocalDirectory() : m_mediator->CurrentRemoteDirectory();
}

void FiletransferController::Navigate(FileTableSide side, const std::wstring& path)
{
    if (!m_mediator)
        return;
    if (side == FileTableSide::Local)
        m_mediator->NavigateToLocalPath(path);
    else
        m_mediator->NavigateToRemotePath(path);
}

void FiletransferController::PathEntered(FileTableSide side, const std::wstring& path)
{
    Side& table = SideOf(side);
    table.pathValue = path;
    // The field reports one Return both as the line's and as the box's: the folder asked for
    // is asked once until its listing arrives.
    if (path == CurrentDirectory(side) || (table.pathAsked && *table.pathAsked == path))
        return;
    table.pathAsked = path;
    Navigate(side, path);
}

void FiletransferController::Refresh(FileTableSide side) { Navigate(side, CurrentDirectory(side)); }

void FiletransferController::Up(FileTableSide side)
{
    const std::wstring current = CurrentDirectory(side);
    const std::wstring parent = Parent(current);
    // Above a local root lies the list of roots.
    if (side == FileTableSide::Local && parent == current)
        Navigate(side, std::wstring());
    else
        Navigate(side, parent);
}

void FiletransferController::Home(FileTableSide side) { Navigate(side, std::wstring()); }

std::vector<const FileTableEntry*> FiletransferController::Selected(FileTableSide side) const
{
    std::vector<const FileTableEntry*> entries;
    if (!m_widgets)
        return entries;
    const FileTableSortProxy& proxy = SideOf(side).proxy;
    for (const std::size_t row : m_widgets->SelectedRows(side))
        if (row < proxy.RowCount())
            entries.push_back(&proxy.Entry(row));
    return entries;
}

void FiletransferController::OpenSelected(FileTableSide side)
{
    const auto selected = Selected(side);
    if (selected.empty() || !selected.front()->directory)
        return;
    const FileTableEntry& entry = *selected.front();
    if (entry.IsNavigateUpwardsEntry())
        Up(side);
    else if (side == FileTableSide::Remote && entry.name == L"//")
        Navigate(side, entry.name);
    else
        Navigate(side, Join(CurrentDirectory(side), entry.name));
}

void FiletransferController::NewFolder(FileTableSide side)
{
    if (!m_widgets)
        return;
    m_widgets->AskText(TLC(L"IDS_FT_TOOLTIP_NEW_FOLDER"),
                       [weak = weak_from_this(), side](std::optional<std::wstring> name) {
                           const auto self = weak.lock();
                           if (!self || self->m_closed || !name || !self->m_mediator)
                               return;
                           if (name->size() > kMaxFolderNameLength) {
                               self->ShowErrorId(L"IDS_FT_FOLDER_NAME_TOO_LONG");
                               return;
                           }
                           if (side == FileTableSide::Remote) {
                               self->m_mediator->CreateRemoteDirectory(*name);
                               return;
                           }
                           if (self->m_mediator->CreateLocalDirectory(
                                   Join(self->CurrentDirectory(FileTableSide::Local), *name)))
                               self->Refresh(FileTableSide::Local);
                       });
}

void FiletransferController::DeleteSelected(FileTableSide side)
{
    if (!m_widgets)
        return;
    std::vector<std::wstring> paths;
    const std::wstring folder = side == FileTableSide::Local ? CurrentDirectory(side) : std::wstring();
    for (const FileTableEntry* entry : Selected(side))
        if (!entry->root && !entry->IsNavigateUpwardsEntry())
            paths.push_back(side == FileTableSide::Local ? Join(folder, entry->name) : entry->name);
    if (paths.empty())
        return;
    IFiletransferWindowWidgets::Question question;
    question.title = TLC(L"IDS_CONFIRMATION");
    question.message = FileTransferClientMediator::FormatText(L"IDS_FT_ASK_DELETE_ITEMS", {std::to_wstring(paths.size())});
    question.confirm = TLC(L"IDS_DELETE");
    question.cancel = TLC(L"IDS_CANCEL");
    m_widgets->Ask(question, [weak = weak_from_this(), side, paths](bool confirmed) {
        const auto self = weak.lock();
        if (!self || self->m_closed || !confirmed || !self->m_mediator)
            return;
        if (side == FileTableSide::Remote)
            self->m_mediator->DeleteRemoteFiles(paths);
        else if (self->m_mediator->DeleteLocalFiles(paths))
            self->Refresh(FileTableSide::Local);
    });
}

void FiletransferController::ShowErrorId(const wchar_t* key)
{
    if (m_widgets)
        m_widgets->ShowError(TLC(key));
}

bool FiletransferController::CheckTransfer(FileTableSide side)
{
    if (Selected(side).empty()) {
        ShowErrorId(L"IDS_FT_EMPTY_LOCAL_SELECTION");
        return false;
    }
    if (CurrentDirectory(FileTableSide::Remote).empty()) {
        ShowErrorId(L"IDS_FT_INVALID_REMOTE_SELECTION");
        return false;
    }
    if (CurrentDirectory(FileTableSide::Local).empty()) {
        ShowErrorId(L"IDS_FT_EMPTY_LOCAL_DESTINATION");
        return false;
    }
    return true;
}

void FiletransferController::Upload()
{
    if (!m_mediator || !CheckTransfer(FileTableSide::Local))
        return;
    std::vector<std::wstring> names;
    for (const FileTableEntry* entry : Selected(FileTableSide::Local)) {
        if (entry->root || entry->IsNavigateUpwardsEntry())
            ShowErrorId(L"IDS_FT_NO_DRIVES_TRANSFER");
        else
            names.push_back(entry->name);
    }
    if (!names.empty())
        m_mediator->UploadFiles(names);
}

void FiletransferController::Download()
{
    if (!m_mediator || !CheckTransfer(FileTableSide::Remote))
        return;
    // The target must exist.
    m_mediator->CreateLocalDirectory(CurrentDirectory(FileTableSide::Local));
    std::vector<std::wstring> names;
    for (const FileTableEntry* entry : Selected(FileTableSide::Remote)) {
        if (entry->root || entry->IsNavigateUpwardsEntry())
            ShowErrorId(L"IDS_FT_NO_DRIVES_TRANSFER");
        else
            names.push_back(entry->directory ? entry->name + L'/' : entry->name);
    }
    if (!names.empty())
        m_mediator->DownloadFiles(names);
}

void FiletransferController::Dropped(FileTableSide from, FileTableSide onto)
{
    if (from == FileTableSide::Local && onto == FileTableSide::Remote)
        Upload();
    else if (from == FileTableSide::Remote && onto == FileTableSide::Local)
        Download();
}

} // namespace rdgui
