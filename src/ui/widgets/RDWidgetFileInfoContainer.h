// One row of the file box as the interface shows it: the file's name, progress and size and sender
// line, and the row menu's commands (open, open the containing folder, download to, save a copy,
// cancel, remove), each offered by the file's option bits. The file box makes one per listed file
// and tells it of its file's changes. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rddatatransceiver::FileSharing {
class FileInfoContainer;
}

namespace rdgui {

class RDWidgetFileInfoContainer {
public:
    using FileInfoContainer = rddatatransceiver::FileSharing::FileInfoContainer;
    // The properties a row shows again.
    enum Property : uint32_t { LoadProperty = 1, NameProperty = 2, InfoProperty = 4, MenuProperty = 8 };
    using ChangedCallback = std::function<void(uint32_t properties)>;
    // Tells the user something went wrong.
    using MessageCallback = std::function<void(const std::wstring& text)>;

    // The option bits of the row's commands.
    static constexpr uint32_t kOptionRemove = 1;
    static constexpr uint32_t kOptionDownload = 2;
    static constexpr uint32_t kOptionCancel = 4;
    static constexpr uint32_t kOptionOpen = 8;
    static constexpr uint32_t kOptionOpenOwn = 16;
    static constexpr uint32_t kOptionSave = 32;
    // The item states that show progress.
    static constexpr int32_t kStateDownloading = 2;
    static constexpr int32_t kStateDownloaded = 3;

    // Null without an item.
    static std::shared_ptr<RDWidgetFileInfoContainer> Create(std::shared_ptr<FileInfoContainer> item,
                                                             MessageCallback tell);
    RDWidgetFileInfoContainer(const RDWidgetFileInfoContainer&) = delete;
    RDWidgetFileInfoContainer& operator=(const RDWidgetFileInfoContainer&) = delete;

    const std::shared_ptr<FileInfoContainer>& GetFileInfoContainer() const { return m_item; }
    uint32_t ItemIdentifier() const;
    // The base name, as the file box shows names.
    std::wstring Name() const;
    // "37%" while downloading, "100%" once downloaded, empty otherwise.
    std::wstring Load() const;
    // The size and the sender: "12 KB - From Anna".
    std::wstring Info() const;
    bool HasOption(uint32_t bits) const;
    void UpdateMenu();

    bool MenuRemove() const { return m_menuRemove; }
    bool MenuDownload() const { return m_menuDownload; }
    bool MenuCancel() const { return m_menuCancel; }
    bool MenuOpen() const { return m_menuOpen; }
    bool MenuFolder() const { return m_menuFolder; }
    bool MenuSave() const { return m_menuSave; }

    // The commands; the controller decides whether a download, cancel or removal may be done.
    // Open and OpenContainingFolder act only with their menu flag, hand the path as the one
    // argument of the desktop's opener and answer whether it started.
    bool Open();
    bool OpenContainingFolder();
    void DownloadTo();
    // False when the copy failed (the user is told) or nothing was chosen.
    bool SaveCopyAs();
    void Cancel();
    void Remove();
    // A double click: download when offered, else open.
    void Activate();

    void SetChangedCallback(ChangedCallback callback) { m_changed = std::move(callback); }
    // The file box's news of this row's file: its information (true) or only its progress changed.
    void Update(bool information);

    // Starts the desktop's opener with the path as its one argument; tests put their own.
    using Opener = std::function<bool(const std::string& path)>;
    static void SetOpener(Opener opener);

private:
    RDWidgetFileInfoContainer(std::shared_ptr<FileInfoContainer> item, MessageCallback tell);
    void Changed(uint32_t properties);
    static bool StartOpener(const std::string& path);

    const std::shared_ptr<FileInfoContainer> m_item;
    const MessageCallback m_tell;
    ChangedCallback m_changed;
    bool m_menuRemove = false;
    bool m_menuDownload = false;
    bool m_menuCancel = false;
    bool m_menuOpen = false;
    bool m_menuFolder = false;
    bool m_menuSave = false;
};

} // namespace rdgui
