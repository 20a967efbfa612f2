#include "ui/widgets/RDWidgetFileShare2.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "data/CloudStorageFileController.h"
#include "data/DTFileController.h"
#include "data/DataTransceiverManagerGUI.h"
#include "data/FSFileInfo.h"
#include "data/FileInfoContainer.h"
#include "gui/account/IAccount.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/web/ICloudFilePickerWindow.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/HelperFuncs.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/sessionwidgets/BackendRoot.h"

#include <boost/format.hpp>
#include <json/json.h>

#include <algorithm>
#include <cwctype>
#include <memory>
#include <sstream>

namespace rdgui {

namespace CloudStorage {
rdhelper::SharedInstance<ICloudFilePickerWindowFactory> CloudFilePickerWindowFactoryInstance;
}

using rddatatransceiver::CloudStorage::CloudStorageFileController;
using rddatatransceiver::FileSharing::DTFileController;
using rddatatransceiver::FileSharing::IFileInfoUpdateObserver;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Warning;

namespace {

// Control characters, and the direction and zero-width marks that would make a name read as
// another.
bool IsHiddenCharacter(wchar_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

std::wstring Localized(const wchar_t* key) { return GetLocalizedWString(key); }

template <typename... Args> std::wstring Format(const wchar_t* key, const Args&... args)
{
    boost::wformat format(Localized(key));
    format.exceptions(boost::io::no_error_bits);
    (format % ... % args);
    return format.str();
}

// Parses the picker's text; false when it is no JSON document.
bool ParseJson(const std::wstring& text, Json::Value& root)
{
    const std::string utf8 = rdhelper::WStringToUtf8(text);
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(utf8.data(), utf8.data() + utf8.size(), &root, &errors);
}

std::wstring StringMember(const Json::Value& object, const char* name)
{
    if (!object.isObject() || !object[name].isString())
        return {};
    return rdhelper::Utf8ToWString(object[name].asString());
}

std::wstring Lowered(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return wchar_t(std::towlower(c)); });
    return text;
}

} // namespace

// Forwards the notifiers' calls to the widget while it lives.
class RDWidgetFileShare2::ObserverProxy : public IFileInfoUpdateObserver {
public:
    explicit ObserverProxy(std::weak_ptr<RDWidgetFileShare2> widget) : m_widget(std::move(widget)) {}

    void OnUpdate(std::weak_ptr<IFileShareController> controller, FSUpdateEvent event) override
    {
        if (const auto widget = m_widget.lock())
            widget->OnUpdate(std::move(controller), event);
    }
    bool OnFileInfoEvent(FSFileInfoEvent event, uint32_t fileId) override
    {
        const auto widget = m_widget.lock();
        return widget && widget->OnFileInfoEvent(event, fileId);
    }
    void OnFileAdded(std::weak_ptr<IFileShareController> controller, uint32_t fileId) override
    {
        if (const auto widget = m_widget.lock())
            widget->OnFileAdded(std::move(controller), fileId);
    }
    void OnRegistered() override
    {
        if (const auto widget = m_widget.lock())
            widget->OnRegistered();
    }

private:
    const std::weak_ptr<RDWidgetFileShare2> m_widget;
};

RDWidgetFileShare2::RDWidgetFileShare2() = default;

RDWidgetFileShare2::~RDWidgetFileShare2()
{
    m_loginStateConnection.disconnect();
    if (m_picker)
        m_picker->Close();
}

std::shared_ptr<RDWidgetFileShare2> RDWidgetFileShare2::LockFileShareSelf() const
{
    return std::dynamic_pointer_cast<RDWidgetFileShare2>(GetWeakSelf().lock());
}

void RDWidgetFileShare2::Init()
{
    const auto account = rdviewmodel::GetAccount();
    if (!account)
        return;
    std::weak_ptr<RDWidgetFileShare2> weak = LockFileShareSelf();
    m_loginStateConnection = account->ConnectLoginStateChanged([weak](rdguibackend::Account::LoginState state) {
        if (state == rdguibackend::Account::LoggedIn)
            return;
        CMainThreadCall::RunOrPost([weak] {
            if (const auto widget = weak.lock())
                widget->ClosePicker();
        });
    });
}

void RDWidgetFileShare2::OnSessionAdded(const SessionWeak& session)
{
    if (const auto gui = session.lock())
        gui->AttachFileBoxWidget();
}

std::shared_ptr<IFileInfoUpdateObserver> RDWidgetFileShare2::GetObserver()
{
    std::lock_guard lock(m_observerLock);
    if (!m_observer)
        m_observer = std::make_shared<ObserverProxy>(LockFileShareSelf());
    return m_observer;
}

std::shared_ptr<DTFileController> RDWidgetFileShare2::GetFileController() const
{
    const auto session = GetFirstSession();
    const auto manager = session ? session->GetDataTransceiverManager() : nullptr;
    return manager ? manager->GetFileController() : nullptr;
}

std::shared_ptr<CloudStorageFileController> RDWidgetFileShare2::GetCloudStorageFileController() const
{
    const auto session = GetFirstSession();
    const auto manager = session ? session->GetDataTransceiverManager() : nullptr;
    return manager ? manager->GetCloudStorageFileController() : nullptr;
}

void RDWidgetFileShare2::OnUpdate(std::weak_ptr<IFileShareController> controller, FSUpdateEvent event)
{
    switch (event) {
    case FSUpdateEvent::Initialize:
    case FSUpdateEvent::RightsChanged:
    case FSUpdateEvent::SharingStateChanged:
        UpdateCanShare();
        break;
    case FSUpdateEvent::ChosenFileNotAvailable:
        ShowMessage(Localized(L"IDS_FS_CHOSENFILE_NOT_AVAILABLE"));
        break;
    case FSUpdateEvent::FileTooLarge: {
        auto files = std::dynamic_pointer_cast<DTFileController>(controller.lock());
        if (!files)
            files = GetFileController();
        if (files)
            ShowMessage(Format(L"IDS_FS_FILESIZE_ERROR", files->GetMaxFileSizeText()));
        break;
    }
    case FSUpdateEvent::IsDirectory:
        ShowMessage(Localized(L"IDS_FS_ISDIR_ERROR"));
        break;
    case FSUpdateEvent::TooManyFiles: {
        std::shared_ptr<IFileShareController> files = controller.lock();
        if (!files)
            files = GetFileController();
        if (files)
            ShowMessage(Format(L"IDS_FS_TOO_MANY_FILES", std::to_wstring(files->GetMaxFileCount())));
        break;
    }
    }
}

bool RDWidgetFileShare2::OnFileInfoEvent(FSFileInfoEvent event, uint32_t fileId)
{
    const auto entry = GetEntry(fileId);
    switch (event) {
    case FSFileInfoEvent::FileRemoved:
        OnFileItemChanged(ItemRemoved, fileId);
        {
            std::lock_guard lock(m_filesLock);
            m_files.erase(fileId);
        }
        return false;
    case FSFileInfoEvent::ProgressChanged:
        OnFileItemChanged(ItemProgressChanged, fileId);
        return false;
    case FSFileInfoEvent::FileChanged:
        if (entry) {
            entry->Reload();
            OnFileItemChanged(ItemInfoChanged, fileId);
        }
        return false;
    case FSFileInfoEvent::DownloadNotAvailable:
        if (entry)
            ShowMessage(Format(L"IDS_FS_DOWLOADINGFILE_NOT_AVAILABLE", NameOf(*entry),
                               CleanText(entry->GetOwnerName(), kMaxNameLength)));
        else
            ShowMessage(Format(L"IDS_DOWNLOADING_NOT_AVAILABLE", Localized(L"IDS_UNKNOWN_PARTNER")));
        return false;
    case FSFileInfoEvent::AccessDenied:
        if (entry)
            ShowMessage(Format(L"IDS_FS_ACCESS_DENIED_ERROR", NameOf(*entry)));
        return false;
    case FSFileInfoEvent::WriteError:
        if (entry)
            ShowMessage(Format(L"IDS_FS_WRITEFILE_ERROR", NameOf(*entry)));
        return false;
    case FSFileInfoEvent::FileExists:
        ConfirmOverwrite(fileId);
        return true;
    }
    return false;
}

void RDWidgetFileShare2::OnFileAdded(std::weak_ptr<IFileShareController> controller, uint32_t fileId)
{
    const auto files = controller.lock();
    if (!files || GetEntry(fileId))
        return;
    const auto record = files->GetFileInfo(fileId);
    if (!record)
        return;
    {
        std::lock_guard lock(m_filesLock);
        if (m_files.count(fileId))
            return;
        if (m_files.size() >= kMaxEntries) {
            RD_LOG_LIMITED(m_refusals, L"FileBox full", Warning,
                           boost::wformat(L"RDWidgetFileShare2: file %1% not listed, the file box holds %2% files") %
                               fileId % kMaxEntries);
            return;
        }
        m_files.emplace(fileId, std::make_shared<FileInfoContainer>(record, controller));
    }
    OnFileItemChanged(ItemAdded, fileId);
}

void RDWidgetFileShare2::OnRegistered()
{
    // A box made after files were shared learns of them here; entries it has stay as they are.
    const auto self = LockFileShareSelf();
    if (!self)
        return;
    CMainThreadCall::RunOrPost([self] {
        self->AnnounceExistingFiles(self->GetFileController());
        self->AnnounceExistingFiles(self->GetCloudStorageFileController());
    });
}

void RDWidgetFileShare2::AnnounceExistingFiles(const std::shared_ptr<IFileShareController>& controller)
{
    if (!controller)
        return;
    for (const auto& record : controller->GetFileInfos())
        if (record)
            OnFileAdded(controller, record->GetID());
}

void RDWidgetFileShare2::ConfirmOverwrite(uint32_t fileId)
{
    const auto entry = GetEntry(fileId);
    if (!entry)
        return;
    const std::string target = entry->GetLocalPath();
    if (target.empty())
        return;
    if (AskOverwrite(rdhelper::Utf8ToWString(target)) == Overwrite)
        entry->StartDownload(std::filesystem::path(entry->GetDirectory()), true);
}

std::shared_ptr<RDWidgetFileShare2::FileInfoContainer> RDWidgetFileShare2::GetEntry(uint32_t fileId) const
{
    std::lock_guard lock(m_filesLock);
    const auto found = m_files.find(fileId);
    return found == m_files.end() ? nullptr : found->second;
}

std::vector<uint32_t> RDWidgetFileShare2::GetEntryIds() const
{
    std::lock_guard lock(m_filesLock);
    std::vector<uint32_t> ids;
    ids.reserve(m_files.size());
    for (const auto& [id, entry] : m_files)
        ids.push_back(id);
    return ids;
}

std::size_t RDWidgetFileShare2::GetEntryCount() const
{
    std::lock_guard lock(m_filesLock);
    return m_files.size();
}

std::wstring RDWidgetFileShare2::GetEntryName(uint32_t fileId) const
{
    const auto entry = GetEntry(fileId);
    return entry ? NameOf(*entry) : std::wstring();
}

std::wstring RDWidgetFileShare2::NameOf(const FileInfoContainer& entry) const { return BaseName(entry.GetFileName()); }

std::wstring RDWidgetFileShare2::BaseName(const std::wstring& name)
{
    const std::size_t slash = name.find_last_of(L"/\\");
    const std::wstring kept = CleanText(slash == std::wstring::npos ? name : name.substr(slash + 1), kMaxNameLength);
    if (kept.empty() || kept == L"." || kept == L"..")
        return L"_";
    return kept;
}

std::wstring RDWidgetFileShare2::CleanText(const std::wstring& text, std::size_t maxLength)
{
    // Most names hold nothing to take out.
    if (text.size() <= maxLength && std::none_of(text.begin(), text.end(), IsHiddenCharacter))
        return text;
    std::wstring kept;
    kept.reserve(std::min(text.size(), maxLength));
    for (const wchar_t c : text) {
        if (kept.size() >= maxLength)
            break;
        if (!IsHiddenCharacter(c))
            kept.push_back(c);
    }
    return kept;
}

bool RDWidgetFileShare2::IsAcceptableCloudFile(const CloudFileInfo& file, const std::vector<std::wstring>& providers)
{
    static const std::wstring kScheme = L"https://";
    const std::wstring url = Lowered(file.downloadUrl);
    if (url.compare(0, kScheme.size(), kScheme) != 0 || url.size() == kScheme.size() ||
        url[kScheme.size()] == L'/' || url.find_first_of(L" \t\r\n") != std::wstring::npos)
        return false;
    if (file.fileName.empty() || file.provider.empty())
        return false;
    const std::wstring provider = Lowered(file.provider);
    return std::any_of(providers.begin(), providers.end(),
                       [&](const std::wstring& allowed) { return Lowered(allowed) == provider; });
}

void RDWidgetFileShare2::ShareLocalFiles(const std::vector<std::filesystem::path>& paths)
{
    const auto files = GetFileController();
    if (!files || paths.empty())
        return;
    std::list<std::filesystem::path> list(paths.begin(), paths.end());
    CMainThreadCall::RunOrPost([files, list]() mutable { files->ShareFiles(list); });
}

void RDWidgetFileShare2::ShareCloudFiles(std::list<CloudFileInfo> chosen)
{
    const auto cloud = GetCloudStorageFileController();
    if (!cloud)
        return;
    CMainThreadCall::RunOrPost([cloud, chosen = std::move(chosen)]() mutable { cloud->AddCloudFiles(chosen); });
}

void RDWidgetFileShare2::ToggleAllowShareFilesWithAll()
{
    const auto session = GetFirstSession();
    const auto manager = session ? session->GetParticipantManager() : nullptr;
    if (manager)
        manager->SetMeetingSwitch(kSwitchShareWithAll, !manager->IsMeetingSwitchSet(kSwitchShareWithAll));
}

bool RDWidgetFileShare2::IsShareFilesWithAllSet() const
{
    const auto session = GetFirstSession();
    const auto manager = session ? session->GetParticipantManager() : nullptr;
    return manager && manager->IsMeetingSwitchSet(kSwitchShareWithAll);
}

bool RDWidgetFileShare2::CanShare() const
{
    const auto session = GetFirstSession();
    if (!session)
        return false;
    const auto& params = session->GetConnectParam();
    if (!params)
        return false;
    if (params->GetConnectionMode() == rdshared::CConnectParam::ModeMeeting) {
        const auto manager = session->GetParticipantManager();
        if (!manager)
            return false;
        const auto me = manager->GetMyParticipantIdentifier();
        // Of the two tests the role's asks more of the same right: the right, as the meeting's
        // access record allows it, decides alone.
        return manager->HasShareMyFilesRight(me);
    }
    return params->AccessControl.getShareMyFiles() == rdclientbase::RCAccessControl::Allowed;
}

void RDWidgetFileShare2::ShowCloudFilePicker(const std::wstring& provider)
{
    const auto cloud = GetCloudStorageFileController();
    if (cloud && cloud->HasAccessManager()) {
        std::weak_ptr<RDWidgetFileShare2> weak = LockFileShareSelf();
        cloud->RequestCloudStorageAuthentications([weak, provider](const std::wstring& authentications) {
            if (const auto widget = weak.lock())
                widget->OpenCloudFilePickerWindow(provider, authentications);
        });
        return;
    }
    OpenCloudFilePickerWindow(provider, L"");
}

std::shared_ptr<CloudStorage::ICloudFilePickerWindow> RDWidgetFileShare2::CreateCloudFilePickerWindow()
{
    const auto factory = CloudStorage::CloudFilePickerWindowFactoryInstance.Get();
    return factory ? factory->CreatePickerWindow() : nullptr;
}

void RDWidgetFileShare2::OpenCloudFilePickerWindow(const std::wstring& provider, const std::wstring& authentications)
{
    if (!CMainThreadCall::IsMainThread()) {
        const auto self = LockFileShareSelf();
        if (!self || !CMainThreadCall::GetLoop())
            return;
        CMainThreadCall::RunOrPost(
            [self, provider, authentications] { self->OpenCloudFilePickerWindow(provider, authentications); });
        return;
    }
    if (!m_picker || !m_picker->IsShown()) {
        auto picker = CreateCloudFilePickerWindow();
        if (!picker) {
            RD_LOG(Warning, L"RDWidgetFileShare2: no cloud file picker to open");
            return;
        }
        m_picker = std::move(picker);
        std::weak_ptr<RDWidgetFileShare2> weak = LockFileShareSelf();
        m_picker->Open(
            authentications, provider,
            [weak](const std::wstring& json) {
                if (const auto widget = weak.lock())
                    widget->OnCloudFilePickerAuthenticationChanged(json);
            },
            [weak](const std::wstring& json) {
                if (const auto widget = weak.lock())
                    widget->OnCloudFilePickerFilesSelected(json);
            });
    }
    m_picker->Show();
}

void RDWidgetFileShare2::ClosePicker()
{
    if (m_picker)
        m_picker->Close();
}

void RDWidgetFileShare2::OnCloudFilePickerAuthenticationChanged(const std::wstring& json)
{
    Json::Value root;
    if (!ParseJson(json, root)) {
        RD_LOG(Error, L"Could not parse authentication JSON data.");
        return;
    }
    if (!root.isObject() || !root.isMember("oauthData") || !root["oauthData"].isArray())
        return;
    const auto cloud = GetCloudStorageFileController();
    if (!cloud || !cloud->HasAccessManager())
        return;
    for (const Json::Value& element : root["oauthData"]) {
        if (!element.isObject())
            continue;
        rddatatransceiver::CloudStorage::CloudStorageAuthentication authentication;
        authentication.provider = StringMember(element, "provider");
        authentication.accessToken = StringMember(element, "accessToken");
        authentication.refreshToken = StringMember(element, "refreshToken");
        const std::wstring provider = authentication.provider;
        std::weak_ptr<CloudStorage::ICloudFilePickerWindow> picker = m_picker;
        cloud->SaveCloudStorageAuthentication(
            authentication,
            [picker, provider](const std::wstring& authentications) {
                CMainThreadCall::RunOrPost([picker, provider, authentications] {
                    if (const auto window = picker.lock())
                        window->Reload(authentications, provider);
                });
            });
        return;
    }
}

void RDWidgetFileShare2::OnCloudFilePickerFilesSelected(const std::wstring& json)
{
    Json::Value root;
    if (!ParseJson(json, root)) {
        RD_LOG(Error, L"Could not parse selected files JSON data.");
    } else if (root.isObject() && root.isMember("files") && root["files"].isArray()) {
        const auto factory = CloudStorage::CloudFilePickerWindowFactoryInstance.Get();
        const std::vector<std::wstring> providers = factory ? factory->AllowedProviders() : std::vector<std::wstring>{};
        std::list<CloudFileInfo> chosen;
        for (const Json::Value& element : root["files"]) {
            CloudFileInfo file;
            file.provider = StringMember(element, "provider");
            file.fileName = StringMember(element, "fileName");
            file.downloadUrl = StringMember(element, "downloadUrl");
            if (element.isObject() && element["size"].isUInt64())
                file.size = element["size"].asUInt64();
            if (!IsAcceptableCloudFile(file, providers)) {
                RD_LOG_LIMITED(m_refusals, L"FileBox cloud file", Warning,
                               boost::wformat(L"RDWidgetFileShare2: cloud file %1% of provider %2% refused") %
                                   rdclientbase::HelperFuncs::LogField(file.fileName, kMaxNameLength) %
                                   rdclientbase::HelperFuncs::LogField(file.provider, 64));
                continue;
            }
            file.fileName = BaseName(file.fileName);
            chosen.push_back(std::move(file));
        }
        ShareCloudFiles(std::move(chosen));
    }
    ClosePicker();
}

} // namespace rdgui
