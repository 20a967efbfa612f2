#include "data/CloudStorageFileController.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "data/CloudStorageFileInfo.h"
#include "data/CloudStorageFileInfoTransceiver.h"
#include "data/FileNameComponent.h"
#include "data/FileShareListing.h"
#include "data/FileVisibility.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "ui/kit/CMainThreadCall.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rddatatransceiver::CloudStorage {

using namespace FileSharing;
using rdgui::CMainThreadCall;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Warning;
using rdhelper::ParticipantIdentifier;
using rdshared::CEventProperties;
using rdshared::eEventType;

namespace {

// The longest name a folder holds (NAME_MAX).
constexpr std::size_t kMaxFileNameBytes = 255;
const ParticipantIdentifier kNobody{};
const rdshared::eEventType kEvents[] = {rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, rdshared::EVENT_MEETING_SETTINGS_CHANGE,
                                        rdshared::EVENT_MEETING_PROPERTY_CHANGE, rdshared::EVENT_MEETING_NEW_PARTICIPANT,
                                        rdshared::EVENT_MEETING_REMOVED_PARTICIPANT};

std::shared_ptr<CloudStorageFileInfo> FileOf(const CloudFileInfo& record, const ParticipantIdentifier& owner)
{
    return std::make_shared<CloudStorageFileInfo>(record.fileName, record.size, record.downloadUrl, owner);
}

} // namespace

CloudStorageFileController::CloudStorageFileController() = default;

CloudStorageFileController::~CloudStorageFileController()
{
    if (const auto& hub = Hub())
        for (const auto type : kEvents)
            hub->TryUnregisterEvent(type, this);
    for (const auto& [id, download] : m_downloads)
        download->ResetEventCallback();
}

void CloudStorageFileController::Init(const std::weak_ptr<rdshared::CConnectParam>& session)
{
    const auto self = shared_from_this();
    for (const auto type : kEvents)
        Hub()->RegisterEvent(type, self);
    m_session = session;
    InitCloudStorageFileTransceiver();
    std::weak_ptr<CloudStorageFileController> weak = self;
    m_fileCountConnection = GetFileCountSignal().connect([weak](int sessionId) {
        const auto controller = weak.lock();
        const auto params = controller ? controller->m_session.lock() : nullptr;
        if (!params || int(params->SessionID.load()) != sessionId)
            return 0;
        return controller->m_ownCount.load();
    });
}

void CloudStorageFileController::InitCloudStorageFileTransceiver()
{
    std::weak_ptr<CloudStorageFileController> weak = shared_from_this();
    auto transceiver = std::make_shared<CloudStorageFileInfoTransceiver>(
        [weak](const std::vector<CloudFileInfo>& records, const ParticipantIdentifier& sender) {
            if (const auto controller = weak.lock())
                controller->OnCloudFilesReceived(records, sender);
        });
    std::lock_guard lock(m_transceiverLock);
    m_transceiver = std::move(transceiver);
}

std::shared_ptr<CloudStorageFileInfoTransceiver> CloudStorageFileController::GetFileInfoTransceiver()
{
    {
        std::lock_guard lock(m_transceiverLock);
        if (m_transceiver)
            return m_transceiver;
    }
    InitCloudStorageFileTransceiver();
    std::lock_guard lock(m_transceiverLock);
    return m_transceiver;
}

void CloudStorageFileController::SetDownloadFactory(const std::shared_ptr<ICloudStorageFileDownloadFactory>& factory)
{
    m_factory = factory;
}

void CloudStorageFileController::SetAccessManager(const std::shared_ptr<ICloudStorageAccessManager>& manager)
{
    {
        std::lock_guard lock(m_accessManagerLock);
        m_accessManager = manager;
    }
    if (manager)
        manager->Init();
}

bool CloudStorageFileController::HasAccessManager() const
{
    std::lock_guard lock(m_accessManagerLock);
    return m_accessManager != nullptr;
}

void CloudStorageFileController::RequestCloudStorageAuthentications(ICloudStorageAccessManager::Callback callback)
{
    std::shared_ptr<ICloudStorageAccessManager> manager;
    {
        std::lock_guard lock(m_accessManagerLock);
        manager = m_accessManager;
    }
    if (manager)
        manager->RequestCloudStorageAuthentications(std::move(callback));
}

void CloudStorageFileController::SaveCloudStorageAuthentication(const CloudStorageAuthentication& connection,
                                                                ICloudStorageAccessManager::Callback callback)
{
    std::shared_ptr<ICloudStorageAccessManager> manager;
    {
        std::lock_guard lock(m_accessManagerLock);
        manager = m_accessManager;
    }
    if (manager)
        manager->SaveCloudStorageAuthentication(connection, std::move(callback));
}

std::shared_ptr<rdshared::CParticipantManager> CloudStorageFileController::Participants() const
{
    const auto params = m_session.lock();
    return params ? params->ParticipantManager : nullptr;
}

ParticipantIdentifier CloudStorageFileController::OwnId() const
{
    const auto participants = Participants();
    return participants ? participants->GetMyParticipantIdentifier() : kNobody;
}

std::weak_ptr<IFileShareController> CloudStorageFileController::WeakSelf()
{
    return std::static_pointer_cast<IFileShareController>(shared_from_this());
}

std::shared_ptr<CloudStorageFileInfo> CloudStorageFileController::Stored(uint32_t fileId) const
{
    const auto found = m_files.find(fileId);
    return found == m_files.end() ? nullptr : found->second;
}

bool CloudStorageFileController::HasGeneralFileRight() const
{
    return FileSharing::HasGeneralFileRight(Participants().get());
}

bool CloudStorageFileController::IsFileVisible(const CloudStorageFileInfo& file) const
{
    return FileSharing::IsFileVisible(Participants().get(), file.GetOwner(), file.GetState());
}

std::list<std::shared_ptr<CloudStorageFileInfo>> CloudStorageFileController::OwnFiles() const
{
    std::list<std::shared_ptr<CloudStorageFileInfo>> own;
    const ParticipantIdentifier me = OwnId();
    for (const auto& [id, file] : m_files)
        if (file->GetOwner() == me)
            own.push_back(file);
    return own;
}

void CloudStorageFileController::UpdateOwnCount() { m_ownCount = int(OwnFiles().size()); }

void CloudStorageFileController::SendFileList()
{
    const auto params = m_session.lock();
    const auto transceiver = GetFileInfoTransceiver();
    if (!params || !transceiver)
        return;
    if (!transceiver->IsConnected())
        if (const auto socket = rdshared::CPseudoSocket::Find(params->SessionID.load()))
            transceiver->SetSocket(socket);
    transceiver->SendFileList(OwnFiles());
}

void CloudStorageFileController::SendFileListTo(const ParticipantIdentifier& participant)
{
    const auto params = m_session.lock();
    const auto transceiver = GetFileInfoTransceiver();
    const auto own = OwnFiles();
    if (!params || !transceiver || own.empty())
        return;
    if (!transceiver->IsConnected())
        if (const auto socket = rdshared::CPseudoSocket::Find(params->SessionID.load()))
            transceiver->SetSocket(socket);
    transceiver->SendFileListTo(own, participant);
}

void CloudStorageFileController::AddCloudFiles(std::list<CloudFileInfo>& records)
{
    if (!CMainThreadCall::GetLoop() || records.empty())
        return;
    const auto params = m_session.lock();
    if (!params)
        return;
    if (!MayShareMore(int32_t(params->SessionID.load()), records.size())) {
        NotifyUpdate(WeakSelf(), FSUpdateEvent::TooManyFiles);
        return;
    }
    const auto participants = Participants();
    if (participants) {
        const ParticipantIdentifier me = participants->GetMyParticipantIdentifier();
        for (auto record = records.begin(); record != records.end();) {
            // The picker names no owner; a pick is the same as an own file of equal description.
            CloudFileInfo own = *record;
            own.participant = me;
            const bool known = std::any_of(m_files.begin(), m_files.end(),
                                           [&](const auto& entry) { return entry.second->IsSameFile(own); });
            if (known) {
                record = records.erase(record);
                continue;
            }
            AddFile(FileOf(*record, me));
            ++record;
        }
    }
    SendFileList();
}

void CloudStorageFileController::AddFile(const std::shared_ptr<CloudStorageFileInfo>& file)
{
    m_files[file->GetID()] = file;
    UpdateOwnCount();
    if (IsFileVisible(*file))
        NotifyFileAdded(WeakSelf(), file->GetID());
}

void CloudStorageFileController::RemoveFile(uint32_t fileId)
{
    const auto file = Stored(fileId);
    if (file && file->GetState() == int32_t(FSFileState::Downloaded))
        return;
    // The file goes, and with it its download: nothing would take the download's end.
    if (const auto download = m_downloads.find(fileId); download != m_downloads.end()) {
        download->second->ResetEventCallback();
        download->second->Cancel();
        m_downloads.erase(download);
    }
    if (file) {
        m_files.erase(fileId);
        UpdateOwnCount();
    }
    NotifyFileInfoEvent(FSFileInfoEvent::FileRemoved, fileId);
}

void CloudStorageFileController::OnCloudFilesReceived(const std::vector<CloudFileInfo>& records,
                                                      const ParticipantIdentifier& sender)
{
    if (!CMainThreadCall::GetLoop())
        return;
    CMainThreadCall::RunOrPost(
        [self = shared_from_this(), records, sender] { self->ReceiveOnMainThread(records, sender); });
}

void CloudStorageFileController::ReceiveOnMainThread(const std::vector<CloudFileInfo>& received,
                                                     const ParticipantIdentifier& sender)
{
    const auto participants = Participants();
    if (!participants || sender == kNobody || sender == participants->GetMyParticipantIdentifier())
        return;
    // Only a participant who may share files has a list; the sender is the one the network side
    // stamped on the command.
    // An organizer hands the rights out and holds them all.
    if (!participants->HasRights(sender, kFileBoxRightCategory, kRightShare) && !participants->IsOrganizer(sender)) {
        RD_LOG_LIMITED(m_refusals, L"list refused", Warning,
                       boost::wformat(L"CloudFileDownload: List of participant %1% refused: no share right") %
                           sender.ToUInt64());
        return;
    }
    std::vector<CloudFileInfo> records;
    for (const auto& record : received) {
        const std::string name = rdhelper::WStringToUtf8(record.fileName);
        if (IsOneFileNameComponent(name) && name.size() <= kMaxFileNameBytes) {
            records.push_back(record);
            continue;
        }
        RD_LOG_LIMITED(m_refusals, L"file refused", Warning,
                       boost::wformat(L"CloudFileDownload: File %1% of participant %2% refused: no plain file name") %
                           LoggedText(record.fileName) % sender.ToUInt64());
    }
    std::vector<uint32_t> stored;
    for (const auto& [id, file] : m_files)
        if (file->GetOwner() == sender)
            stored.push_back(id);
    for (const uint32_t id : stored) {
        const auto file = Stored(id);
        const auto match = std::find_if(records.begin(), records.end(),
                                        [&](const CloudFileInfo& record) { return file->IsSameFile(record); });
        if (match == records.end()) {
            RemoveFile(id);
            continue;
        }
        records.erase(match);
        NotifyFileInfoEvent(FSFileInfoEvent::FileChanged, id);
    }
    for (const auto& record : records)
        AddFile(FileOf(record, sender));
}

FileInfoOptions CloudStorageFileController::GetFileOptions(uint32_t fileId)
{
    FileInfoOptions options{fileId, 0};
    const auto stored = Stored(fileId);
    if (!stored || m_session.expired())
        return options;
    const auto file = std::make_shared<const CloudStorageFileInfo>(stored);
    if (file->GetOwner() == OwnId() && file->GetState() != int32_t(FSFileState::Downloaded))
        options.options = FileInfoOptions::CanStopSharing;
    else
        options.options = OptionsByState(*file, IsFileVisible(*file));
    return options;
}

std::vector<std::shared_ptr<FSFileInfo>> CloudStorageFileController::GetFileInfos()
{
    return Snapshots(m_files, HasGeneralFileRight(),
                     [this](const CloudStorageFileInfo& file) { return IsFileVisible(file); });
}

std::shared_ptr<FSFileInfo> CloudStorageFileController::GetFileInfo(uint32_t fileId)
{
    return Snapshot(Stored(fileId), [this](const CloudStorageFileInfo& file) { return IsFileVisible(file); });
}

int32_t CloudStorageFileController::GetProgress(uint32_t fileId)
{
    return ProgressByState(Stored(fileId), [&] {
        const auto download = m_downloads.find(fileId);
        return download == m_downloads.end() ? 0 : download->second->GetProgress();
    });
}

std::wstring CloudStorageFileController::GetParticipantName(const ParticipantIdentifier& participant)
{
    return FileSharing::ParticipantName(Participants().get(), participant);
}

void CloudStorageFileController::StopSharing(uint32_t fileId)
{
    if (!(GetFileOptions(fileId).options & FileInfoOptions::CanStopSharing))
        return;
    RemoveFile(fileId);
    SendFileList();
}

void CloudStorageFileController::DoStartDownload(uint32_t fileId, const std::filesystem::path& folder, bool overwrite)
{
    const auto file = Stored(fileId);
    if (!file || !m_factory || !(GetFileOptions(fileId).options & FileInfoOptions::CanDownload))
        return;
    const std::string name = rdhelper::WStringToUtf8(file->GetFileName());
    // Only a plain name has its target in the folder.
    if (!IsOneFileNameComponent(name))
        return;
    const int32_t state = file->GetState();
    std::string target = folder.string();
    if (target.empty() || target.back() != '/')
        target += '/';
    target += name;
    file->SetLocalPath(target);
    if (state == int32_t(FSFileState::Downloading))
        return;
    if (!overwrite && TargetExists(target)) {
        RD_LOG(Info, boost::wformat(L"CloudFileDownload: Downloading file already exist %1%. Wait for confirmation to "
                                    L"override file.") %
                         LoggedText(rdhelper::Utf8ToWString(target)));
        NotifyFileInfoEvent(FSFileInfoEvent::FileChanged, fileId);
        NotifyFileInfoEvent(FSFileInfoEvent::FileExists, fileId);
        return;
    }
    const auto download = m_factory->CreateDownload(file);
    if (!download)
        return;
    std::weak_ptr<CloudStorageFileController> weak = shared_from_this();
    download->SetEventCallback([weak](uint32_t id, DownloadEvent event) {
        if (const auto controller = weak.lock())
            controller->OnDownloadEvent(id, event);
    });
    if (const auto previous = m_downloads.find(fileId); previous != m_downloads.end())
        previous->second->ResetEventCallback();
    m_downloads[fileId] = download;
    if (overwrite)
        RD_LOG(Info, boost::wformat(L"CloudFileDownload: Start downloading file %1%(ID: %2%). Existing file is override.") %
                         QuotedFileName(target) % fileId);
    else
        RD_LOG(Info, boost::wformat(L"CloudFileDownload: Start downloading file %1%(ID: %2%)") % QuotedFileName(target) %
                         fileId);
    download->Start(target);
}

void CloudStorageFileController::CancelDownload(uint32_t fileId)
{
    if (!(GetFileOptions(fileId).options & FileInfoOptions::CanCancel))
        return;
    if (const auto download = m_downloads.find(fileId); download != m_downloads.end())
        download->second->Cancel();
}

void CloudStorageFileController::OnDownloadEvent(uint32_t fileId, DownloadEvent event)
{
    if (!CMainThreadCall::GetLoop())
        return;
    CMainThreadCall::RunOrPost([self = shared_from_this(), fileId, event] { self->DownloadEventOnMainThread(fileId, event); });
}

void CloudStorageFileController::DownloadEventOnMainThread(uint32_t fileId, DownloadEvent event)
{
    switch (event) {
    case DownloadEvent::DownloadStarted:
        NotifyFileInfoEvent(FSFileInfoEvent::FileChanged, fileId);
        break;
    case DownloadEvent::DownloadProgress:
        NotifyFileInfoEvent(FSFileInfoEvent::ProgressChanged, fileId);
        break;
    case DownloadEvent::DownloadFinished:
    case DownloadEvent::DownloadCanceled: {
        RD_LOG(Info, boost::wformat(L"CloudFileDownload: Downloading file(ID: %1%) was %2%.") % fileId %
                         (event == DownloadEvent::DownloadFinished ? L"finished" : L"canceled"));
        if (const auto download = m_downloads.find(fileId); download != m_downloads.end()) {
            // The file's end is applied here, where its state lives.
            download->second->ApplyEnd(event);
            download->second->ResetEventCallback();
            m_downloads.erase(download);
        }
        NotifyFileInfoEvent(FSFileInfoEvent::FileChanged, fileId);
        break;
    }
    default:
        break;
    }
}

void CloudStorageFileController::RefreshFileVisibility()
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

void CloudStorageFileController::HandleEvent(eEventType type, const std::shared_ptr<CEventProperties>& properties)
{
    if (!properties || !CMainThreadCall::GetLoop())
        return;
    CMainThreadCall::RunOrPost([self = shared_from_this(), type, properties] { self->OnHubEvent(type, properties); });
}

void CloudStorageFileController::OnHubEvent(eEventType type, const std::shared_ptr<CEventProperties>& properties)
{
    const auto params = m_session.lock();
    const auto participants = Participants();
    if (!params || uint32_t(properties->GetInt(rdshared::EventParam::SessionID)) != params->SessionID.load())
        return;
    const ParticipantIdentifier participant = ParticipantOf(*properties);
    switch (type) {
    case rdshared::EVENT_MEETING_NEW_PARTICIPANT:
        if (participants && participant != participants->GetMyParticipantIdentifier())
            SendFileListTo(participant);
        break;
    case rdshared::EVENT_MEETING_REMOVED_PARTICIPANT: {
        std::vector<uint32_t> theirs;
        for (const auto& [id, file] : m_files)
            if (file->GetOwner() == participant)
                theirs.push_back(id);
        for (const uint32_t id : theirs)
            RemoveFile(id);
        break;
    }
    case rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT: {
        if (!participants || participant != participants->GetMyParticipantIdentifier() ||
            properties->GetInt(rdshared::EventParam::StreamType) != kFileBoxRightCategory)
            break;
        const auto rights = uint32_t(properties->GetInt(rdshared::EventParam::StreamRights));
        if (!(rights & kRightDownload)) {
            // A copy: a download may report its end while it is canceled.
            const auto downloads = m_downloads;
            for (const auto& [id, download] : downloads)
                download->Cancel();
        }
        // Losing every right takes the share right too.
        if (!(rights & kRightShare)) {
            for (const auto& file : OwnFiles())
                RemoveFile(file->GetID());
            SendFileList();
        }
        NotifyUpdate(WeakSelf(), FSUpdateEvent::RightsChanged);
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

} // namespace rddatatransceiver::CloudStorage
