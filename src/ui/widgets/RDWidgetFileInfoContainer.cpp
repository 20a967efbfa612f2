/*
 * Turns one shared file's record into the texts, menu flags and commands of its row in the file
 * box. Create fills the six menu flags from the item's option bits, and Update refreshes them when
 * the file's information changes; the commands and Activate read these stored flags instead of
 * asking the item again. Texts are built from the item at each call. Opening a file or its folder
 * ends in StartOpener, which uses the process-wide opener if one is set and the desktop's
 * otherwise. Saving and downloading first ask the shared dialogs instance for a place.
 */
#include "ui/widgets/RDWidgetFileInfoContainer.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "data/FileInfoContainer.h"
#include "data/FormatByteCount.h"
#include "gui/shell/LocalizedStrings.h"
#include "platform/DesktopOpener.h"
#include "platform/Paths.h"
#include "ui/widgets/FileBoxDialogs.h"
#include "ui/widgets/RDWidgetFileShare2.h"

#include <boost/format.hpp>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace rdgui {

// While no dialogs are set here, DownloadTo returns without acting and SaveCopyAs answers false.
rdhelper::SharedInstance<IFileBoxDialogs> FileBoxDialogsInstance;

namespace {

std::mutex& OpenerLock()
{
    static std::mutex lock;
    return lock;
}

// The reference is to shared state, so read or assign through it only with OpenerLock held.
RDWidgetFileInfoContainer::Opener& CurrentOpener()
{
    static RDWidgetFileInfoContainer::Opener opener;
    return opener;
}

// The text of the key with its "%1%" in place of the argument (a row's texts are made often).
std::wstring Formatted(const wchar_t* key, const std::wstring& argument)
{
    std::wstring text = GetLocalizedWString(key);
    const std::size_t at = text.find(L"%1%");
    // Only the first placeholder is replaced, and the inserted argument is not searched again, so
    // a name that itself contains "%1%" stays as it is. A text without the placeholder is returned
    // unchanged.
    if (at != std::wstring::npos)
        text.replace(at, 3, argument);
    return text;
}

} // namespace

// The null check here is what lets the other methods use m_item unchecked. The constructor is
// private, so make_shared cannot be used.
std::shared_ptr<RDWidgetFileInfoContainer> RDWidgetFileInfoContainer::Create(std::shared_ptr<FileInfoContainer> item,
                                                                             MessageCallback tell)
{
    if (!item)
        return nullptr;
    std::shared_ptr<RDWidgetFileInfoContainer> row(new RDWidgetFileInfoContainer(std::move(item), std::move(tell)));
    row->UpdateMenu();
    return row;
}

RDWidgetFileInfoContainer::RDWidgetFileInfoContainer(std::shared_ptr<FileInfoContainer> item, MessageCallback tell)
    : m_item(std::move(item)), m_tell(std::move(tell))
{
}

uint32_t RDWidgetFileInfoContainer::ItemIdentifier() const { return m_item->GetID(); }

std::wstring RDWidgetFileInfoContainer::Name() const { return RDWidgetFileShare2::BaseName(m_item->GetFileName()); }

std::wstring RDWidgetFileInfoContainer::Load() const
{
    const int32_t state = m_item->GetState();
    if (state != kStateDownloading && state != kStateDownloaded)
        return {};
    // Without a wide printf: rows are redrawn at every progress step.
    const int32_t percent = std::clamp(state == kStateDownloaded ? 100 : m_item->GetProgress(), 0, 100);
    std::wstring text;
    // The clamp leaves at most three digits: 7 gives "7%", 37 gives "37%", and 100 gives '1', then
    // 10 % 10 = 0, then 0.
    if (percent >= 100)
        text.push_back(L'1');
    if (percent >= 10)
        text.push_back(wchar_t(L'0' + percent / 10 % 10));
    text.push_back(wchar_t(L'0' + percent % 10));
    text.push_back(L'%');
    return text;
}

std::wstring RDWidgetFileInfoContainer::Info() const
{
    const std::wstring size = rddatatransceiver::FormatByteCount(m_item->GetFileSize());
    std::wstring owner = RDWidgetFileShare2::CleanText(m_item->GetOwnerName(), RDWidgetFileShare2::kMaxNameLength);
    // Tested after cleaning, so a name that cleaning leaves empty also gets the placeholder name.
    if (owner.empty())
        owner = GetLocalizedWString(L"IDS_UNKNOWN_REMOTE_PARTNER_NAME");
    const std::wstring sender =
        Formatted(m_item->IsDirectory() ? L"IDS_FS_DIR_FROM_USER" : L"IDS_FS_FILE_FROM_USER", owner);
    return size + L" - " + sender;
}

bool RDWidgetFileInfoContainer::HasOption(uint32_t bits) const
{
    const auto options = m_item->GetOptions();
    // All the given bits must be set; without an options record the answer is false.
    return options && (options->options & bits) == bits;
}

void RDWidgetFileInfoContainer::UpdateMenu()
{
    // The controller is asked once for all six.
    const auto record = m_item->GetOptions();
    const uint32_t options = record ? record->options : 0;
    const auto has = [options](uint32_t bits) { return (options & bits) == bits; };
    m_menuRemove = has(kOptionRemove);
    m_menuDownload = has(kOptionDownload);
    m_menuCancel = has(kOptionCancel);
    // Either bit is enough, hence two tests: has() with both bits combined would demand both.
    // Options 18 (2 + 16) therefore offer download, open and folder.
    m_menuOpen = has(kOptionOpen) || has(kOptionOpenOwn);
    m_menuFolder = m_menuOpen;
    m_menuSave = has(kOptionSave);
}

void RDWidgetFileInfoContainer::SetOpener(Opener opener)
{
    std::lock_guard lock(OpenerLock());
    CurrentOpener() = std::move(opener);
}

bool RDWidgetFileInfoContainer::StartOpener(const std::string& path)
{
    // Only an absolute path: a name that began with "-" would read as an option of the opener.
    if (path.empty() || path.front() != '/')
        return false;
    Opener opener;
    {
        // The opener is copied under the lock and called after its release, so it may itself call
        // SetOpener without deadlocking.
        std::lock_guard lock(OpenerLock());
        opener = CurrentOpener();
    }
    if (opener)
        return opener(path);
    const std::string& program = rdplatform::SystemUrlOpener();
    return !program.empty() && rdplatform::StartUrlOpener(program, path);
}

bool RDWidgetFileInfoContainer::Open()
{
    return m_menuOpen && StartOpener(m_item->GetLocalPath());
}

bool RDWidgetFileInfoContainer::OpenContainingFolder()
{
    if (!m_menuFolder)
        return false;
    const std::string path = m_item->GetLocalPath();
    // "/home/a/b.txt" opens "/home/a".
    return !path.empty() && StartOpener(std::filesystem::path(path).parent_path().string());
}

void RDWidgetFileInfoContainer::DownloadTo()
{
    const auto dialogs = FileBoxDialogsInstance.Get();
    if (!dialogs)
        return;
    const std::wstring folder = dialogs->ChooseFolder();
    if (!folder.empty())
        m_item->StartDownload(std::filesystem::path(rdhelper::WStringToUtf8(folder)), false);
}

bool RDWidgetFileInfoContainer::SaveCopyAs()
{
    const auto dialogs = FileBoxDialogsInstance.Get();
    if (!m_menuSave || !dialogs)
        return false;
    std::string start = m_item->GetDirectory();
    if (start.empty())
        start = rdplatform::Paths::DownloadsFolder().string();
    const std::wstring chosen = dialogs->ChooseSavePath(Name(), rdhelper::Utf8ToWString(start));
    if (chosen.empty())
        return false;
    // With an error code, a failed copy is reported below instead of thrown as a filesystem_error.
    std::error_code error;
    // The save panel asked before it let an existing file be chosen.
    std::filesystem::copy_file(m_item->GetLocalPath(), rdhelper::WStringToUtf8(chosen),
                               std::filesystem::copy_options::overwrite_existing, error);
    if (!error)
        return true;
    RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"RDWidgetFileInfoContainer: saving a copy of %1% failed: %2%") %
                                          Name() % rdhelper::Utf8ToWString(error.message()));
    // Calling an empty std::function would throw, so a row made without a callback only logs.
    if (m_tell)
        m_tell(Formatted(L"IDS_FS_SAVE_COPY_ERROR", Name()));
    return false;
}

void RDWidgetFileInfoContainer::Cancel()
{
    m_item->CancelDownload();
}

void RDWidgetFileInfoContainer::Remove()
{
    m_item->StopSharing();
}

void RDWidgetFileInfoContainer::Activate()
{
    // Download wins when both are offered; with neither, the double click does nothing.
    if (m_menuDownload)
        DownloadTo();
    else if (m_menuOpen)
        Open();
}

void RDWidgetFileInfoContainer::Update(bool information)
{
    if (!information) {
        Changed(LoadProperty);
        return;
    }
    Changed(LoadProperty | NameProperty | InfoProperty);
    // The flags must be renewed before MenuProperty is announced, or a listener that reads them in
    // its callback would show the old menu. During the preceding call they still hold the old
    // values.
    UpdateMenu();
    Changed(MenuProperty);
}

void RDWidgetFileInfoContainer::Changed(uint32_t properties)
{
    if (m_changed)
        m_changed(properties);
}

} // namespace rdgui
