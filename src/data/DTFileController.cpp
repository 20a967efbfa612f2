#include "data/DTFileController.h"

#include "core/FileSystemText.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "data/DataTransceiverFileBox.h"
#include "data/DataTransceiverManager.h"
#include "data/FileInfoWrapper.h"
#include "data/FileShareListing.h"
#include "data/FileVisibility.h"
#include "data/FormatByteCount.h"
#include "data/IDataTransceiverInstanceFileBox.h"
#include "data/LegacyFileEventObject.h"
#include "data/LegacyFileInfoGroup.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "ui/kit/CMainThreadCall.h"

#include <boost/format.hpp>

#include <algorithm>
#include <set>
#include <vector>

namespace rddatatransceiver::FileSharing {

using rdgui::CMainThreadCall;
using rdhelper::LogLevel::Info;
using rdhelper::ParticipantIdentifier;
using rdshared::CEventHub;
using rdshared::CEventProperties;
using rdshared::eEventType;

namespace {

const ParticipantIdentifier kNobody{};
// The instance's report of a target it may not write.
constexpr uint32_t kFileEventAccessDenied = 19;

std::wstring Shown(const std::wstring& text) { return LoggedText(text); }
std::wstring Shown(const std::string& path) { return LoggedText(rdhelper::Utf8ToWString(path)); }

uint32_t Percent(uint64_t received, uint64_t total)
{
    return received == 0 || total == 0 ? 0 : uint32_t(received * 100 / total);
}

} // namespace

DTFileController::DTFileController(std::weak_ptr<DataTransceiverManager> manager) : m_manager(std::move(manager)) {}

DTFileController::~DTFileController()
{
    if (const auto& hub = Hub())
        for (const auto type : {rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, rdshared::EVENT_MEETING_SETTINGS_CHANGE,
                                rdshared::EVENT_MEETING_PROPERTY_CHANGE})
            hub->TryUnregisterEvent(type, this);
    if (const auto instance = Instance())
        instance->SetGuiCallback(nullptr);
}

void DTFileController::Init(const std::weak_ptr<rdshared::CConnectParam>& session)
{
    const auto self = shared_from_this();
    for (const auto type : {rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, rdshared::EVENT_MEETING_SETTINGS_CHANGE,
                            rdshared::EVENT_MEETING_PROPERTY_CHANGE})
        Hub()->RegisterEvent(type, self);
    m_session = session;
    std::weak_ptr<DTFileController> weak = self;
    m_fileCountConnection = GetFileCountSignal().connect([weak](int sessionId) {
        const auto controller = weak.lock();
        if (!controller)
            return 0;
        const auto instance = controller->Instance();
        const auto params = controller->m_session.lock();
        if (!instance || !params || int(params->SessionID.load()) != sessionId)
            return 0;
        // The own files: what others share takes nothing of this side's room.
        return int(instance->GetLocalFileInfos().Size());
    });
}

void DTFileController::InitDataTransceiver()
{
    const auto params = m_session.lock();
    const auto manager = m_manager.lock();
    if (!params || !manager)
        return;
    const auto fileBox = manager->GetFileBox();
    const auto offered = fileBox ? fileBox->GetInstance() : nullptr;
    if (!offered)
        return;
    {
        std::lock_guard lock(m_instanceLock);
        if (m_instance && m_instance->GetDataTransceiverID() == offered->GetDataTransceiverID())
            return;
        m_instance = offered;
    }
    std::weak_ptr<DTFileController> weak = shared_from_this();
    offered->SetGuiCallback([weak](const LegacyFileEventObject& event) {
        if (const auto controller = weak.lock())
            controller->HandleFileEvent(event);
        return 0u;
    });
    offered->SendInitSignal(false);
}

std::shared_ptr<rdshared::CParticipantManager> DTFileController::Participants() const
{
    const auto params = m_session.lock();
    return params ? params->ParticipantManager : nullptr;
}

std::shared_ptr<IDataTransceiverInstanceFileBox> DTFileController::Instance() const
{
    std::lock_guard lock(m_instanceLock);
    return m_instance;
}

ParticipantIdentifier DTFileController::OwnId() const
{
    const auto participants = Participants();
    return participants ? participants->GetMyParticipantIdentifier() : kNobody;
}

std::weak_ptr<IFileShareController> DTFileController::WeakSelf()
{
    return std::static_pointer_cast<IFileShareController>(shared_from_this());
}

uint32_t DTFileController::HandleFileEvent(const LegacyFileEventObject& event)
{
    // Always queued, also on the main thread: the instance may report while it holds its own
    // locks, and handling an event calls back into it.
    CMainThreadCall::Post([self = shared_from_this(), event] { self->OnFileEvent(event); });
    return 0;
}

void DTFileController::OnFileEvent(const LegacyFileEventObject& event)
{
    switch (event.GetType()) {
    case FileEventRemoteListChanged:
        OnFileListChanged(event.GetParticipant());
        break;
    case FileEventLocalListChanged:
        OnFileListChanged(OwnId());
        break;
    case FileEventTransferStarted:
    case FileEventProgress:
    case FileEventTransferComplete:
    case FileEventReceptionCancelled:
        OnTransferEvent(event);
        break;
    case FileEventTargetNotUsable:
        ReportForTransceiverFile(event.GetFileID(), FSFileInfoEvent::WriteError);
        break;
    case kFileEventAccessDenied:
        ReportForTransceiverFile(event.GetFileID(), FSFileInfoEvent::AccessDenied);
        break;
    case FileEventStreamRemoved:
        ReportForTransceiverFile(event.GetFileID(), FSFileInfoEvent::DownloadNotAvailable);
        break;
    case FileEventIsFolder:
        NotifyUpdate(WeakSelf(), FSUpdateEvent::IsDirectory);
        break;
    case FileEventTooLarge:
        NotifyUpdate(WeakSelf(), FSUpdateEvent::FileTooLarge);
        break;
    case FileEventNoLongerAnnounced:
        NotifyUpdate(WeakSelf(), FSUpdateEvent::ChosenFileNotAvailable);
        break;
    default:
        break;
    }
}

void DTFileController::ReportForTransceiverFile(uint32_t transceiverFileId, FSFileInfoEvent report)
{
    const auto found = m_transceiverIndex.find(transceiverFileId);
    if (found != m_transceiverIndex.end())
        NotifyFileInfoEvent(report, found->second);
}

void DTFileController::OnFileListChanged(const ParticipantIdentifier& owner)
{
    const auto participants = Participants();
    const auto instance = Instance();
    if (!participants || !instance)
        return;
    const bool own = owner == participants->GetMyParticipantIdentifier();
    const LegacyFileInfoGroup group = own ? instance->GetLocalFileInfos() : instance->GetRemoteFileInfos();
    std::vector<LegacyFileInfo> records;
    for (const auto& record : group.Records())
        if (owner == kNobody || record.GetOwner() == owner)
            records.push_back(record);
    std::vector<uint32_t> stored;
    for (const auto& [id, file] : m_files)
        if (owner == kNobody || file->GetOwner() == owner)
            stored.push_back(id);

    for (const uint32_t id : stored) {
        const auto file = Stored(id);
        if (!file)
            continue;
        const auto match = std::find_if(records.begin(), records.end(), [&](const LegacyFileInfo& record) {
            return record.GetID() == file->GetTransceiverFileID();
        });
        if (match == records.end()) {
            RemoveFile(id);
            continue;
        }
        UpdateFile(*match);
        records.erase(match);
    }
    for (const auto& record : records)
        AddFile(record);
}

void DTFileController::AddFile(const LegacyFileInfo& record)
{
    auto file = std::make_shared<FileInfoWrapper>(record);
    const uint32_t id = file->GetID();
    m_files[id] = file;
    m_transceiverIndex[record.GetID()] = id;
    if (IsFileVisible(*file))
        NotifyFileAdded(WeakSelf(), id);
}

void DTFileController::UpdateFile(const LegacyFileInfo& record)
{
    const auto index = m_transceiverIndex.find(record.GetID());
    if (index == m_transceiverIndex.end())
        return;
    const auto file = Stored(index->second);
    if (!file)
        return;
    file->SetLegacyFileInfo(record);
    NotifyFileInfoEvent(FSFileInfoEvent::FileChanged, index->second);
}

void DTFileController::RemoveFile(uint32_t fileId)
{
    const auto file = Stored(fileId);
    const auto participants = Participants();
    if (!file || !participants)
        return;
    // A copy downloaded here outlives its owner's sharing.
    if (file->GetOwner() != participants->GetMyParticipantIdentifier() &&
        file->GetState() == int32_t(FSFileState::Downloaded))
        return;
    m_progress.erase(fileId);
    m_files.erase(fileId);
    const auto index = m_transceiverIndex.find(file->GetTransceiverFileID());
    if (index != m_transceiverIndex.end() && index->second == fileId)
        m_transceiverIndex.erase(index);
    NotifyFileInfoEvent(FSFileInfoEvent::FileRemoved, fileId);
}

void DTFileController::OnTransferEvent(const LegacyFileEventObject& event)
{
    const auto index = m_transceiverIndex.find(event.GetTransferID());
    if (index == m_transceiverIndex.end())
        return;
    const uint32_t id = index->second;
    const auto file = Stored(id);
    // The own files' transmissions to others are not downloads of this side.
    if (!file || file->GetOwner() == OwnId())
        return;
    switch (event.GetType()) {
    case FileEventTransferStarted:
        RD_LOG(Info, boost::wformat(L"DT_FC: Starting fileTransferSession for fileID %1%") % event.GetTransferID());
        m_progress[id] = TransferProgress{event.GetTotalSize(), 0};
        file->SetState(int32_t(FSFileState::Downloading));
        NotifyFileInfoEvent(FSFileInfoEvent::FileChanged, id);
        break;
    case FileEventProgress: {
        TransferProgress& progress = m_progress[id];
        const uint32_t before = Percent(progress.received, progress.total);
        progress.received += event.GetByteCount();
        if (before < Percent(progress.received, progress.total))
            NotifyFileInfoEvent(FSFileInfoEvent::ProgressChanged, id);
        break;
    }
    case FileEventTransferComplete:
        RD_LOG(Info, boost::wformat(L"DT: Finished FileTransferSession for file  %1%") % Shown(event.GetPath()));
        file->SetState(int32_t(FSFileState::Downloaded));
        if (!event.GetPath().empty())
            file->SetDirectory(rdhelper::NarrowFromWString(event.GetPath()));
        m_progress.erase(id);
        NotifyFileInfoEvent(FSFileInfoEvent::FileChanged, id);
        break;
    case FileEventReceptionCancelled:
        RD_LOG(Info, boost::wformat(L"DT_FC: Aborting FileTransferSession for fileId %1%") % event.GetTransferID());
        file->SetState(int32_t(FSFileState::Available));
        m_progress.erase(id);
        NotifyFileInfoEvent(FSFileInfoEvent::FileChanged, id);
        break;
    default:
        break;
    }
}

bool DTFileController::HasGeneralFileRight() const { return FileSharing::HasGeneralFileRight(Participants().get()); }

bool DTFileController::IsFileVisible(const FileInfoWrapper& file) const
{
    return FileSharing::IsFileVisible(Participants().get(), file.GetOwner(), file.GetState());
}

std::shared_ptr<FileInfoWrapper> DTFileController::Stored(uint32_t fileId) const
{
    const auto found = m_files.find(fileId);
    return found == m_files.end() ? nullptr : found->second;
}

FileInfoOptions DTFileController::GetFileOptions(uint32_t fileId)
{
    FileInfoOptions options{fileId, 0};
    const auto stored = Stored(fileId);
    if (!stored || m_session.expired())
        return options;
    const auto file = std::make_shared<const FileInfoWrapper>(stored);
    if (file->GetOwner() == OwnId())
        options.options = FileInfoOptions::CanStopSharing | FileInfoOptions::IsOwnFile;
    else
        options.options = OptionsByState(*file, IsFileVisible(*file));
    return options;
}

std::vector<std::shared_ptr<FSFileInfo>> DTFileController::GetFileInfos()
{
    return Snapshots(m_files, HasGeneralFileRight(), [this](const FileInfoWrapper& file) { return IsFileVisible(file); });
}

std::shared_ptr<FSFileInfo> DTFileController::GetFileInfo(uint32_t fileId)
{
    return Snapshot(Stored(fileId), [this](const FileInfoWrapper& file) { return IsFileVisible(file); });
}

int32_t DTFileController::GetProgress(uint32_t fileId)
{
    return ProgressByState(Stored(fileId), [&] {
        const auto progress = m_progress.find(fileId);
        return progress == m_progress.end() ? 0 : int32_t(Percent(progress->second.received, progress->second.total));
    });
}

std::wstring DTFileController::GetParticipantName(const ParticipantIdentifier& participant)
{
    return FileSharing::ParticipantName(Participants().get(), participant);
}

void DTFileController::ShareFiles(std::list<std::filesystem::path>& paths)
{
    const auto instance = Instance();
    if (!instance || paths.empty())
        return;
    if (!instance->IsInitialized())
        instance->SendInitSignal(false);
    const auto params = m_session.lock();
    if (!params)
        return;
    if (!MayShareMore(int32_t(params->SessionID.load()), paths.size())) {
        NotifyUpdate(WeakSelf(), FSUpdateEvent::TooManyFiles);
        return;
    }
    for (auto path = paths.begin(); path != paths.end();) {
        // An own file's path is its record's; a downloaded one's lies in its folder.
        const bool known = std::any_of(m_files.begin(), m_files.end(), [&](const auto& entry) {
            const FileInfoWrapper& file = *entry.second;
            return std::filesystem::path(file.GetLocalPath()) == *path ||
                   std::filesystem::path(file.GetLegacyFileInfo().GetFullPath()) == *path;
        });
        if (known) {
            path = paths.erase(path);
            continue;
        }
        instance->AddFile(path->wstring(), false);
        ++path;
    }
}

void DTFileController::StopSharing(uint32_t fileId)
{
    const auto file = Stored(fileId);
    const auto instance = Instance();
    if (!file || !instance || !(GetFileOptions(fileId).options & FileInfoOptions::CanStopSharing))
        return;
    RD_LOG(Info, boost::wformat(L"DT_FC: Stop sharing file %1%") % Shown(file->GetLocalPath()));
    instance->RemoveFile(file->GetTransceiverFileID());
}

void DTFileController::DoStartDownload(uint32_t fileId, const std::filesystem::path& folder, bool overwrite)
{
    const auto file = Stored(fileId);
    const auto instance = Instance();
    if (!file || !instance || !(GetFileOptions(fileId).options & FileInfoOptions::CanDownload))
        return;
    const int32_t state = file->GetState();
    file->SetDirectory(folder.string());
    const std::string target = file->GetLocalPath();
    // A name that is not one file-name component has no target in the folder.
    if (target.empty() || state == int32_t(FSFileState::Downloading))
        return;
    if (overwrite) {
        RD_LOG(Info, boost::wformat(L"DT_FC: Start downloading file %1%. Existing file is override.") %
                         QuotedFileName(target));
    } else if (TargetExists(target)) {
        RD_LOG(Info,
               boost::wformat(L"DT_FC: Downloading file already exist %1%. Wait for confirmation to override file.") %
                   Shown(target));
        NotifyFileInfoEvent(FSFileInfoEvent::FileChanged, fileId);
        NotifyFileInfoEvent(FSFileInfoEvent::FileExists, fileId);
        return;
    } else {
        RD_LOG(Info, boost::wformat(L"DT_FC: Start downloading file %1%") % QuotedFileName(target));
    }
    instance->RequestFile(file->GetTransceiverFileID(), folder.wstring(), kRequestSettled);
}

void DTFileController::CancelDownload(uint32_t fileId)
{
    const auto file = Stored(fileId);
    const auto instance = Instance();
    if (!file || !instance || file->GetState() != int32_t(FSFileState::Downloading) ||
        !(GetFileOptions(fileId).options & FileInfoOptions::CanCancel))
        return;
    RD_LOG(Info, boost::wformat(L"DT_FC: Cancel downloading file %1%") % Shown(file->GetFileName()));
    instance->CancelReception(file->GetTransceiverFileID());
}

std::wstring DTFileController::GetMaxFileSizeText()
{
    const auto instance = Instance();
    return instance ? FormatByteCount(instance->GetMaxFileSize()) : std::wstring();
}

void DTFileController::HandleEvent(eEventType type, const std::shared_ptr<CEventProperties>& properties)
{
    if (!properties)
        return;
    if (CMainThreadCall::IsMainThread()) {
        OnHubEvent(type, properties);
        return;
    }
    CMainThreadCall::Post([self = shared_from_this(), type, properties] { self->OnHubEvent(type, properties); });
}

void DTFileController::OnHubEvent(eEventType type, const std::shared_ptr<CEventProperties>& properties)
{
    const auto params = m_session.lock();
    if (!params || uint32_t(properties->GetInt(rdshared::EventParam::SessionID)) != params->SessionID.load())
        return;
    switch (type) {
    case rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT: {
        const auto participants = Participants();
        if (participants && ParticipantOf(*properties) == participants->GetMyParticipantIdentifier() &&
            properties->GetInt(rdshared::EventParam::StreamType) == kFileBoxRightCategory)
            OnRightsChanged(uint32_t(properties->GetInt(rdshared::EventParam::StreamRights)));
        break;
    }
    case rdshared::EVENT_MEETING_SETTINGS_CHANGE:
        if (properties->GetInt(rdshared::EventParam::MeetingSetting) == kSettingFileVisibility)
            RefreshFileVisibility();
        break;
    case rdshared::EVENT_MEETING_PROPERTY_CHANGE:
        RefreshFileVisibility();
        break;
    default:
        break;
    }
}

void DTFileController::OnRightsChanged(uint32_t rights)
{
    const auto instance = Instance();
    if (instance && !(rights & kRightDownload)) {
        RD_LOG(Info, L"DT_FC: Download right was removed. Stop receiving files.");
        instance->CancelAllReceptions();
    }
    // Losing every right takes the share right too: the own files stop being shared.
    if (instance && !(rights & kRightShare)) {
        std::set<uint32_t> own;
        const LegacyFileInfoGroup local = instance->GetLocalFileInfos();
        for (const auto& record : local.Records())
            own.insert(record.GetID());
        for (const uint32_t id : own)
            instance->RemoveFile(id);
    }
    NotifyUpdate(WeakSelf(), FSUpdateEvent::RightsChanged);
}

void DTFileController::RefreshFileVisibility()
{
    const bool all = HasGeneralFileRight();
    std::vector<uint32_t> hidden;
    for (const auto& [id, file] : m_files) {
        if (all || IsFileVisible(*file))
            NotifyFileAdded(WeakSelf(), id);
        else
            hidden.push_back(id);
    }
    for (const uint32_t id : hidden)
        NotifyFileInfoEvent(FSFileInfoEvent::FileRemoved, id);
}

void DTFileController::ResetFiles()
{
    if (CMainThreadCall::IsMainThread())
        DropAllFiles();
    else
        CMainThreadCall::Post([self = shared_from_this()] { self->DropAllFiles(); });
}

void DTFileController::DropAllFiles()
{
    m_progress.clear();
    m_transceiverIndex.clear();
    const auto files = std::move(m_files);
    m_files.clear();
    for (const auto& [id, file] : files)
        NotifyFileInfoEvent(FSFileInfoEvent::FileRemoved, id);
}

} // namespace rddatatransceiver::FileSharing
