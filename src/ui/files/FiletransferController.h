// The file transfer window's controller: it keeps both tables (rows, sorted view, path field and
// status line per side), checks what the user selected, asks before deleting, asks the name of a
// new folder, and hands every operation to its mediator. The window client reaches it through
// IFileTransferWindowView from any thread; the calls that change the window move to the main
// thread without waiting. A local listing arrives one entry at a time and is added in batches,
// so the main thread never spends long on one step.
#pragma once

#include "ui/files/FileTableModel.h"
#include "ui/files/FileTableSortProxy.h"
#include "ui/files/IFileTransferWindowView.h"
#include "ui/files/IFiletransferWindowWidgets.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rdgui {

class FileTransferClientMediating;

class FiletransferController : public IFileTransferWindowView,
                               public std::enable_shared_from_this<FiletransferController> {
public:
    // Longest name a new folder may have, in characters.
    static constexpr std::size_t kMaxFolderNameLength = 255;
    // Local entries added to the table in one step of the main thread.
    static constexpr std::size_t kBatchSize = 2048;
    // The longest an entry waits for its batch to fill.
    static constexpr std::chrono::milliseconds kBatchWait{50};
    // Dividers of the window: the two tables side by side each keep this width, the tables above
    // the log this height, and the log below them this height.
    static constexpr int kMinTableWidth = 350;
    static constexpr int kMinTablesHeight = 305;
    static constexpr int kMinLogHeight = 95;

    explicit FiletransferController(std::shared_ptr<FileTransferClientMediating> mediator);
    ~FiletransferController() override;

    // Main thread, before the window is shown.
    void AttachWidgets(std::unique_ptr<IFiletransferWindowWidgets> widgets);

    // IFileTransferWindowView
    void ShowWindow() override;
    void Close() override;
    void OrderFront() override;
    bool HasWindow() const override;
    bool IsWindowVisible() const override;
    void WriteToLog(const std::wstring& line) override;
    void LocalFindStart() override;
    void FoundLocalFileItem(const FileTableEntry& entry) override;
    void LocalFindEnd(const std::string& path) override;
    void FoundRemoteFiles(const std::vector<FileTableEntry>& entries, const std::string& directory) override;
    void SetRemoteText(const std::wstring& text) override;
    void SetRemotePaths(const std::vector<std::string>& paths) override;
    std::shared_ptr<rdshared::IMessageBox> NewSheet() override;

    // What the widgets show.
    const FileTableSortProxy& Table(FileTableSide side) const { return SideOf(side).proxy; }
    const std::wstring& PathValue(FileTableSide side) const { return SideOf(side).pathValue; }
    const std::vector<std::wstring>& PathChoices(FileTableSide side) const { return SideOf(side).pathChoices; }
    // Empty, or a sentence saying how many entries the table left out.
    std::wstring StatusText(FileTableSide side) const;
    const std::wstring& RemoteText() const { return m_remoteText; }

    // The user's actions, from the widgets.
    void WindowClosed();
    void SortTable(FileTableSide side, const FileTableSortDescriptor& descriptor);
    // The text the user confirmed in a path field.
    void PathEntered(FileTableSide side, const std::wstring& path);
    void Refresh(FileTableSide side);
    void Up(FileTableSide side);
    void Home(FileTableSide side);
    // A double click or Return on the table: opens the first selected folder.
    void OpenSelected(FileTableSide side);
    void NewFolder(FileTableSide side);
    void DeleteSelected(FileTableSide side);
    void Upload();
    void Download();
    // Entries dragged from one table and dropped on the other: a transfer of the selection.
    void Dropped(FileTableSide from, FileTableSide onto);

private:
    struct Side {
        Side() : proxy(model) {}
        FileTableModel model;
        FileTableSortProxy proxy;
        std::wstring pathValue;
        std::vector<std::wstring> pathChoices;
        // The folder typed into the path field whose listing has not arrived yet.
        std::optional<std::wstring> pathAsked;
    };
    // A step of a local listing, kept in the order the client made them.
    struct LocalEvent {
        enum Kind { Start, Entry, End } kind;
        FileTableEntry entry;
        std::string path;
    };

    Side& SideOf(FileTableSide side) { return side == FileTableSide::Local ? m_local : m_remote; }
    const Side& SideOf(FileTableSide side) const { return side == FileTableSide::Local ? m_local : m_remote; }
    // Runs at once on the main thread, else queued for it; nothing once the controller is gone.
    void OnMainThread(std::function<void()> work);
    void QueueLocal(LocalEvent event);
    void DrainLocal();
    void ResetTable(FileTableSide side, std::vector<FileTableEntry>&& entries);
    void AppendRows(FileTableSide side, std::vector<FileTableEntry>&& entries);
    void SetPathValue(FileTableSide side, const std::wstring& path);
    std::vector<const FileTableEntry*> Selected(FileTableSide side) const;
    std::wstring CurrentDirectory(FileTableSide side) const;
    void Navigate(FileTableSide side, const std::wstring& path);
    void ShowErrorId(const wchar_t* key);
    bool CheckTransfer(FileTableSide side);

    std::shared_ptr<FileTransferClientMediating> m_mediator;
    std::unique_ptr<IFiletransferWindowWidgets> m_widgets;
    std::atomic<bool> m_hasWindow{false};
    std::atomic<bool> m_visible{false};
    bool m_closed = false;

    Side m_local;
    Side m_remote;
    std::wstring m_remoteText;

    std::mutex m_localLock;
    std::deque<LocalEvent> m_localEvents;
    std::size_t m_queuedEntries = 0;
    bool m_drainQueued = false;
    std::chrono::steady_clock::time_point m_lastDrainQueued;
};

} // namespace rdgui
