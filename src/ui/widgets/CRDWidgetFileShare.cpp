#include "ui/widgets/CRDWidgetFileShare.h"

#include "core/ModuleType.h"
#include "core/TextConversion.h"
#include "gui/account/IAccount.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/CMessageBoxImpl.h"
#include "ui/sessionwidgets/BackendRoot.h"
#include "ui/widgets/FileBoxDialogs.h"

#include <algorithm>
#include <filesystem>

namespace rdgui {

namespace {

constexpr int kButtonFlags = 2;

std::wstring FileBoxText(const wchar_t* key) { return GetLocalizedWString(key); }

} // namespace

CRDWidgetFileShare::CRDWidgetFileShare(const std::shared_ptr<IControl>& control, bool collapsed)
    : RDWidgetViewBridge(control, 0, collapsed)
{
}

CRDWidgetFileShare::~CRDWidgetFileShare() = default;

std::shared_ptr<CRDWidgetFileShare> CRDWidgetFileShare::LockSelf() const
{
    return std::dynamic_pointer_cast<CRDWidgetFileShare>(LockViewSelf());
}

std::wstring CRDWidgetFileShare::GetTitle() const { return FileBoxText(L"IDS_FS_TITLE"); }

std::vector<RDWidgetMenuItem> CRDWidgetFileShare::MenuItems(bool onlyLocations)
{
    const auto session = GetFirstSession();
    const auto manager = session ? session->GetParticipantManager() : nullptr;
    const bool reachable = session && manager;
    const bool canShare = reachable && GetCanShare();
    std::vector<RDWidgetMenuItem> items;
    items.push_back({MenuAddFromComputer, FileBoxText(L"IDS_FS_ADD_FILE_COMPUTER"), canShare, false});
    if (rdhelper::IsFullVersionModule())
        items.push_back({MenuAddFromOtherSource, FileBoxText(L"IDS_FS_ADD_FILE_OTHER_SOURCE"), canShare, false});
    if (!reachable || onlyLocations)
        return items;
    const auto& params = session->GetConnectParam();
    if (params && params->GetConnectionMode() == rdshared::CConnectParam::ModeMeeting &&
        manager->GetParticipantFlag(manager->GetMyParticipantIdentifier(), kFlagOrganizer)) {
        items.push_back(RDWidgetMenuItem::Separator());
        items.push_back({MenuShareWithAll, FileBoxText(L"IDS_FS_PART_SHARE_ALL"),
                         manager->IsMeetingSwitchSet(kSwitchShareWithAllChangeable),
                         manager->IsMeetingSwitchSet(kSwitchShareWithAll)});
    }
    return items;
}

void CRDWidgetFileShare::SelectMenuItem(uint32_t identifier, const std::wstring& provider)
{
    switch (identifier) {
    case MenuAddFromComputer:
        ShowChooseLocalFiles();
        break;
    case MenuAddFromOtherSource:
        LoginAndShowChooseCloudFile({});
        break;
    case MenuShareWithAll:
        ToggleAllowShareFilesWithAll();
        break;
    default:
        if (!provider.empty())
            LoginAndShowChooseCloudFile(provider);
        break;
    }
}

void CRDWidgetFileShare::ShowChooseLocalFiles()
{
    const auto dialogs = FileBoxDialogsInstance.Get();
    if (!dialogs)
        return;
    const std::deque<std::wstring> chosen = dialogs->ChooseFiles();
    if (chosen.empty())
        return;
    std::vector<std::filesystem::path> paths;
    for (const std::wstring& path : chosen)
        paths.emplace_back(rdhelper::WStringToUtf8(path));
    ShareLocalFiles(paths);
}

void CRDWidgetFileShare::AddDroppedFiles(const std::vector<std::wstring>& dropped)
{
    if (!GetCanShare() || dropped.empty())
        return;
    std::vector<std::filesystem::path> paths;
    for (const std::wstring& path : dropped)
        paths.emplace_back(rdhelper::WStringToUtf8(path));
    ShareLocalFiles(paths);
}

void CRDWidgetFileShare::LoginAndShowChooseCloudFile(const std::wstring& provider)
{
    const auto account = rdviewmodel::GetAccount();
    if (account && account->IsLoggedIn()) {
        ShowCloudFilePicker(provider);
        return;
    }
    const auto dialogs = FileBoxDialogsInstance.Get();
    if (!dialogs)
        return;
    std::weak_ptr<CRDWidgetFileShare> weak = LockSelf();
    dialogs->RequestSignIn([weak, provider](bool signedIn) {
        // A cancelled sign-in opens nothing.
        if (!signedIn)
            return;
        if (const auto widget = weak.lock())
            widget->ShowCloudFilePicker(provider);
    });
}

void CRDWidgetFileShare::SetFileShareView(IFileShareView* view)
{
    m_view = view;
    if (!m_view)
        return;
    for (const auto& item : m_items)
        m_view->AddItem(item);
    m_view->SetCanShare(GetCanShare());
}

void CRDWidgetFileShare::OnFileItemChanged(int32_t change, uint32_t fileId)
{
    const auto self = LockSelf();
    if (!self)
        return;
    // The controllers report on their own threads; rows and the view live on the main thread.
    CMainThreadCall::RunOrPost([self, change, fileId] { self->ItemChanged(change, fileId); });
}

void CRDWidgetFileShare::ItemChanged(int32_t change, uint32_t fileId)
{
    switch (change) {
    case ItemAdded:
        AddRow(fileId);
        break;
    case ItemRemoved:
        RemoveRow(fileId);
        break;
    case ItemInfoChanged:
    case ItemProgressChanged:
        if (const auto row = m_rowsById.find(fileId); row != m_rowsById.end())
            row->second->Update(change == ItemInfoChanged);
        break;
    default:
        break;
    }
}

void CRDWidgetFileShare::AddRow(uint32_t fileId)
{
    const auto entry = GetEntry(fileId);
    if (!entry)
        return;
    if (!m_rowsById.count(fileId)) {
        std::weak_ptr<CRDWidgetFileShare> weak = LockSelf();
        auto row = RDWidgetFileInfoContainer::Create(entry, [weak](const std::wstring& text) {
            if (const auto widget = weak.lock())
                widget->ShowMessage(text);
        });
        if (row) {
            m_rowsById.emplace(fileId, row);
            m_items.push_back(row);
            if (m_view)
                m_view->AddItem(row);
        }
    }
    if (const auto manager = CWidgetManager::GetInstance())
        if (const auto self = LockFileShareSelf())
            manager->ActivateWidget(self, kActivateOnAdd);
    SetCollapsed(false);
    ShowControl();
}

void CRDWidgetFileShare::RemoveRow(uint32_t fileId)
{
    if (!m_rowsById.erase(fileId))
        return;
    const auto found = std::find_if(m_items.begin(), m_items.end(),
                                    [&](const auto& item) { return item->ItemIdentifier() == fileId; });
    if (found == m_items.end())
        return;
    m_items.erase(found);
    if (m_view)
        m_view->RemoveItem(fileId);
}

void CRDWidgetFileShare::UpdateCanShare()
{
    const auto self = LockSelf();
    if (!self)
        return;
    CMainThreadCall::RunOrPost([self] {
        self->m_canShare = self->CanShare();
        if (self->m_view)
            self->m_view->SetCanShare(self->m_canShare);
    });
}

void CRDWidgetFileShare::ShowMessage(const std::wstring& text) { ShowMessageBox(text, FileBoxText(L"IDS_RONDELMARK_TITLE")); }

int32_t CRDWidgetFileShare::OverwriteAnswerForButton(int button)
{
    switch (button) {
    case -1:
        return CancelTransfer;
    case 0:
        return Skip;
    case 1:
        return CancelTransfer;
    case 2:
        return Overwrite;
    case 3:
    case 4:
        return CancelTransfer;
    default:
        return NoAnswer;
    }
}

int32_t CRDWidgetFileShare::AskOverwrite(const std::wstring& path)
{
    const std::wstring message =
        FileBoxText(L"IDS_FS_ALREADY_EXIST") + L"\n\t" + path + L"\n\n" + FileBoxText(L"IDS_FS_HOWTO_PROCEED");
    CMessageBoxImpl box(FileBoxText(L"IDS_RONDELMARK_TITLE"), message, L"");
    if (!box.HasBox())
        return OverwriteAnswerForButton(rdshared::IMessageBox::NoButton);
    box.SetButton(rdshared::IMessageBox::AlternateButton, FileBoxText(L"IDS_FS_CANCEL_FILETRANSFER"), {}, kButtonFlags);
    box.SetButton(rdshared::IMessageBox::DefaultButton, FileBoxText(L"IDS_FS_SKIP_FILES"), {}, kButtonFlags);
    box.SetButton(rdshared::IMessageBox::OtherButton, FileBoxText(L"IDS_FS_OVERWRITE_FILES"), {}, kButtonFlags);
    box.SetFocusButton(rdshared::IMessageBox::DefaultButton);
    return OverwriteAnswerForButton(box.ShowModal());
}

} // namespace rdgui
