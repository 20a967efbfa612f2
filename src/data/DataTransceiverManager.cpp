#include "data/DataTransceiverManager.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "crypto/RDAutoSeededRandomPool.h"
#include "data/CloudStorageFileController.h"
#include "data/DTFileController.h"
#include "data/DataTransceiverBaseParticipantOptions.h"
#include "data/DataTransceiverClipboard.h"
#include "data/DataTransceiverCommands.h"
#include "data/DataTransceiverFileBox.h"
#include "data/DataTransceiverParticipantOptions.h"
#include "data/DataTransceiverSendFile.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/ParticipantOptionsClassicalFileTransfer.h"
#include "data/ParticipantOptionsClipboard.h"

#include <algorithm>
#include <utility>

namespace rddatatransceiver {

namespace {

constexpr uint8_t kParamOptionsKind = 101;

// A 32-bit parameter that is exactly 4 bytes long.
std::optional<uint32_t> ReadExactU32(const rdhelper::BCommand& command, uint8_t id)
{
    if (command.GetParam(id).length != 4)
        return std::nullopt;
    return ReadU32(command, id);
}

} // namespace

DataTransceiverManager::DataTransceiverManager() = default;

DataTransceiverManager::~DataTransceiverManager()
{
    // The widget still lists the session's files; the reset tells it each one went.
    if (m_fileController)
        m_fileController->ResetFiles();
}

void DataTransceiverManager::Init(std::shared_ptr<LogDrivers> logDrivers, uint32_t flags)
{
    // Throws std::bad_weak_ptr when no shared pointer owns the manager yet.
    const std::weak_ptr<DataTransceiverManager> self = shared_from_this();
    // Outside the lock: on the main thread the reset reports to the widget, which may ask the
    // manager for its file box.
    if (const auto previous = GetFileController())
        previous->ResetFiles();
    auto fileController = std::make_shared<FileSharing::DTFileController>(self);
    auto cloudController = std::make_shared<CloudStorage::CloudStorageFileController>();
    std::lock_guard lock(m_lock);
    m_fileController = std::move(fileController);
    m_cloudController = std::move(cloudController);
    m_logDrivers = std::move(logDrivers);
    if ((flags & kFlagFileBox) && !m_fileBox)
        m_fileBox = std::make_shared<DataTransceiverFileBox>(self);
    if ((flags & kFlagSendFile) && !m_sendFile && rdhelper::IsFullHostOrOrvatineModule())
        m_sendFile = std::make_shared<DataTransceiverSendFile>(self);
    if (flags & kFlagClassicalFileTransfer)
        m_classicalFileTransfer =
            std::make_shared<DataTransceiverClassicalFileTransfer>(std::weak_ptr<IClassicalFileTransferManager>(self));
    if (flags & kFlagClipboard)
        m_clipboard = std::make_shared<DataTransceiverClipboard>();
    m_sessionOptions.reset();
    m_participants.clear();
}

void DataTransceiverManager::SetSessionOptions(int32_t side, const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                                               const std::weak_ptr<rdshared::CConnectParam>& connectParam,
                                               bool dumpClipboardFormats)
{
    std::shared_ptr<FileSharing::DTFileController> fileController;
    std::shared_ptr<CloudStorage::CloudStorageFileController> cloudController;
    {
        std::lock_guard lock(m_lock);
        auto options = std::make_shared<DataTransceiverSessionOptions>(side);
        options->SetSocket(socket);
        options->SetConnectionParameters(connectParam);
        options->SetDumpClipboardFormats(dumpClipboardFormats ? 1 : 0);
        m_sessionOptions = options;
        if (m_classicalFileTransfer)
            m_classicalFileTransfer->SetServerInstanceOptions(std::move(options));
        fileController = m_fileController;
        cloudController = m_cloudController;
    }
    // The controllers register with the event hub, whose handlers may reach the manager.
    if (fileController)
        fileController->Init(connectParam);
    if (cloudController)
        cloudController->Init(connectParam);
}

void DataTransceiverManager::SetSender(const std::shared_ptr<rdshared::CPseudoSocket>& socket)
{
    std::lock_guard lock(m_lock);
    if (m_sessionOptions)
        m_sessionOptions->SetSocket(socket);
}

std::shared_ptr<DataTransceiverSessionOptions> DataTransceiverManager::GetSessionOptions() const
{
    std::lock_guard lock(m_lock);
    return m_sessionOptions;
}

std::shared_ptr<DataTransceiverFileBox> DataTransceiverManager::GetFileBox() const
{
    std::lock_guard lock(m_lock);
    return m_fileBox;
}

std::shared_ptr<DataTransceiverSendFile> DataTransceiverManager::GetSendFile() const
{
    std::lock_guard lock(m_lock);
    return m_sendFile;
}

std::shared_ptr<DataTransceiverClipboard> DataTransceiverManager::GetClipboard() const
{
    std::lock_guard lock(m_lock);
    return m_clipboard;
}

std::shared_ptr<DataTransceiverClassicalFileTransfer> DataTransceiverManager::GetClassicalFileTransfer() const
{
    std::lock_guard lock(m_lock);
    return m_classicalFileTransfer;
}

void DataTransceiverManager::SetClassicalFileTransfer(std::shared_ptr<DataTransceiverClassicalFileTransfer> transfer)
{
    std::lock_guard lock(m_lock);
    m_classicalFileTransfer = std::move(transfer);
}

std::shared_ptr<FileSharing::DTFileController> DataTransceiverManager::GetFileController() const
{
    std::lock_guard lock(m_lock);
    return m_fileController;
}

std::shared_ptr<CloudStorage::CloudStorageFileController> DataTransceiverManager::GetCloudStorageFileController() const
{
    std::lock_guard lock(m_lock);
    return m_cloudController;
}

uint32_t DataTransceiverManager::CreateTransceiverId()
{
    std::lock_guard lock(m_lock);
    rdhelper::RDAutoSeededRandomPool pool(false, 32);
    uint32_t id = 0;
    do
        id = DrawIdentifier(pool);
    while (id == 0 || m_transceivers.count(id));
    return id;
}

uint32_t DataTransceiverManager::DrawIdentifier(rdhelper::RDAutoSeededRandomPool& pool)
{
    CryptoPP::byte bytes[4];
    pool.GenerateBlock(bytes, sizeof bytes);
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

void DataTransceiverManager::RegisterTransceiver(uint32_t id, int32_t feature)
{
    std::lock_guard lock(m_lock);
    m_transceivers[id] = feature;
}

void DataTransceiverManager::UnregisterTransceiver(uint32_t id)
{
    std::lock_guard lock(m_lock);
    m_transceivers.erase(id);
}

int32_t DataTransceiverManager::GetTransceiverFeature(uint32_t id) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_transceivers.find(id);
    return found == m_transceivers.end() ? kFeatureNone : found->second;
}

std::size_t DataTransceiverManager::GetTransceiverCount() const
{
    std::lock_guard lock(m_lock);
    return m_transceivers.size();
}

int32_t DataTransceiverManager::ReceivedCommand(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (!command)
        return kFeatureNone;
    switch (command->GetType()) {
    case kTypeLegacyClipboard:
        return ReceivedLegacyClipboard(command);
    case kTypeInit:
        ReceivedInit(*command);
        return kFeatureNone;
    case kTypeInfos:
        return ReceivedInfos(command);
    case kTypeChunks:
        return ReceivedChunks(command);
    default:
        return kFeatureNone;
    }
}

void DataTransceiverManager::ReceivedInit(const rdhelper::BCommand& command)
{
    const auto route = RouteInit(command);
    if (!route)
        return;
    if (route->feature == TransceiverFeature::SendFile) {
        if (const auto sendFile = GetSendFile())
            sendFile->SetDataTransceiverID(route->transceiverId);
    } else if (const auto fileBox = GetFileBox()) {
        if (fileBox->AcceptsInitFrom(command.GetParticipantId(), route->transceiverId)) {
            fileBox->ReceivedInit(route->transceiverId);
            FileBoxInstanceStarted();
        }
    }
}

int32_t DataTransceiverManager::ReceivedInfos(const std::shared_ptr<rdhelper::BCommand>& command)
{
    const auto id = RouteInfos(*command);
    if (!id)
        return kFeatureNone;
    switch (GetTransceiverFeature(*id)) {
    case kFeatureFileBox:
        if (const auto fileBox = GetFileBox()) {
            fileBox->ReceivedInfos(command);
            return kFeatureFileBox;
        }
        return kFeatureNone;
    case kFeatureSendFile:
        if (const auto sendFile = GetSendFile()) {
            sendFile->ReceivedInfos(command);
            return kFeatureSendFile;
        }
        return kFeatureNone;
    default:
        return kFeatureNone;
    }
}

int32_t DataTransceiverManager::GetChunksFeature(const rdhelper::BCommand& command) const
{
    const auto route = RouteChunks(command);
    if (!route)
        return kFeatureNowhere;
    if (route->transceiverId)
        return GetTransceiverFeature(*route->transceiverId);
    switch (*route->optionsKind) {
    case DataTransceiverBaseParticipantOptions::KindClipboard:
        return kFeatureClipboard;
    case DataTransceiverBaseParticipantOptions::KindClassicalFileTransfer:
        return kFeatureClassicalFileTransfer;
    case 1:
        return kFeatureNowhere;
    default:
        return kFeatureNone;
    }
}

int32_t DataTransceiverManager::ReceivedChunks(const std::shared_ptr<rdhelper::BCommand>& command)
{
    switch (GetChunksFeature(*command)) {
    case kFeatureClassicalFileTransfer:
        if (const auto transfer = GetClassicalFileTransfer()) {
            transfer->ReceivedCommand(command);
            return kFeatureClassicalFileTransfer;
        }
        return kFeatureNone;
    case kFeatureFileBox:
        if (const auto fileBox = GetFileBox()) {
            fileBox->ReceivedChunks(command);
            return kFeatureFileBox;
        }
        return kFeatureNone;
    case kFeatureSendFile:
        if (const auto sendFile = GetSendFile()) {
            sendFile->ReceivedChunks(command);
            return kFeatureSendFile;
        }
        return kFeatureNone;
    case kFeatureClipboard:
        if (const auto clipboard = GetClipboard(); clipboard && clipboard->ReceivedCommand(command))
            return kFeatureClipboard;
        return kFeatureNone;
    default:
        return kFeatureNone;
    }
}

int32_t DataTransceiverManager::ReceivedLegacyClipboard(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (const auto clipboard = GetClipboard(); clipboard && clipboard->ReceivedClipboard(command))
        return kFeatureClipboard;
    return kFeatureNone;
}

void DataTransceiverManager::ReceivedLegacyFileTransferCommand(const std::shared_ptr<rdhelper::BCommand>& command,
                                                               int32_t role)
{
    if (!command)
        return;
    if (const auto transfer = GetClassicalFileTransfer())
        transfer->ReceivedLegacyCommand(command, role);
}

bool DataTransceiverManager::IsLegacyFileTransferCommand(const rdhelper::BCommand& command)
{
    return command.GetType() >= kFirstLegacyFileTransferType;
}

std::shared_ptr<DataTransceiverParticipantOptions>
DataTransceiverManager::FindParticipantOptions(const rdhelper::ParticipantIdentifier& participant) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_participants.find(participant);
    return found == m_participants.end() ? nullptr : found->second;
}

std::shared_ptr<DataTransceiverParticipantOptions>
DataTransceiverManager::GetParticipantOptions(const rdhelper::ParticipantIdentifier& participant) const
{
    return FindParticipantOptions(participant);
}

std::shared_ptr<DataTransceiverParticipantOptions>
DataTransceiverManager::AddParticipant(const rdhelper::ParticipantIdentifier& participant)
{
    if (participant == rdhelper::ParticipantIdentifier())
        return nullptr;
    std::lock_guard lock(m_lock);
    if (const auto found = m_participants.find(participant); found != m_participants.end())
        return found->second;
    // Who may join is the network side's; a flood of senders the options would follow is not.
    if (m_participants.size() >= kMaxParticipants)
        return nullptr;
    auto options = std::make_shared<DataTransceiverParticipantOptions>(m_sessionOptions);
    m_participants.emplace(participant, options);
    return options;
}

void DataTransceiverManager::ReceivedParticipantOptions(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (!command)
        return;
    if (const auto options = AddParticipant(command->GetParticipantId()))
        ApplyClipboardOptions(*options, *command);
}

void DataTransceiverManager::ApplyClipboardOptions(const DataTransceiverParticipantOptions& options,
                                                   const rdhelper::BCommand& command)
{
    const uint32_t version = ReadExactU32(command, kParamClipboardVersion).value_or(0);
    const auto clipboard = options.GetClipboardOptions();
    if (!clipboard)
        return;
    clipboard->SetParticipantId(command.GetParticipantId());
    const auto value = ReadExactU32(command, kParamClipboardValue);
    if (!value)
        return;
    clipboard->SetClipboardVersion(int32_t(*value));
    clipboard->SetEnabled(true);
    {
        std::lock_guard lock(m_lock);
        clipboard->SetStatusHandler(std::make_shared<ClipboardTransferStatusHandler>(m_logDrivers));
    }
    clipboard->SetAnnouncedValue(int32_t(version));
}

void DataTransceiverManager::UpdateParticipants(const std::vector<rdhelper::ParticipantIdentifier>& participants,
                                                const rdclientbase::RCAccessControl& accessControl)
{
    std::vector<rdhelper::ParticipantIdentifier> known;
    {
        std::lock_guard lock(m_lock);
        for (const auto& [participant, options] : m_participants)
            known.push_back(participant);
    }
    std::vector<rdhelper::ParticipantIdentifier> left;
    for (const auto& participant : known)
        if (std::find(participants.begin(), participants.end(), participant) == participants.end())
            left.push_back(participant);
    {
        std::lock_guard lock(m_lock);
        for (const auto& participant : left)
            m_participants.erase(participant);
    }
    // Those that stay get the clipboard started, those that left stopped: their options are gone.
    for (const auto& participant : known)
        UpdateParticipantClipboard(participant, true, accessControl);
}

void DataTransceiverManager::StartParticipantFeatures(const rdhelper::ParticipantIdentifier& participant,
                                                      const rdclientbase::RCAccessControl& accessControl)
{
    UpdateParticipantClipboard(participant, true, accessControl);
}

void DataTransceiverManager::UpdateParticipantClipboard(const rdhelper::ParticipantIdentifier& participant,
                                                        bool enable,
                                                        const rdclientbase::RCAccessControl& accessControl)
{
    const auto options = FindParticipantOptions(participant);
    const auto clipboard = GetClipboard();
    if (!clipboard)
        return;
    if (!options || !enable) {
        clipboard->RemoveParticipant(participant);
        return;
    }
    // Options made from the session's participant list alone name nobody until the partner's
    // information command: a transport made now would be keyed by the zero participant.
    const auto clipboardOptions = options->GetClipboardOptions();
    // Whether the partner's files may come with its clipboard follows the session's access control
    // as it stands whenever the clipboard is started for the participant.
    SetFileTransferAccess(participant, accessControl);
    if (clipboardOptions && clipboardOptions->GetParticipantId() == participant)
        clipboard->AddParticipant(clipboardOptions, accessControl);
}

void DataTransceiverManager::SetFileTransferAccess(const rdhelper::ParticipantIdentifier& participant,
                                                   const rdclientbase::RCAccessControl& accessControl)
{
    const bool allowed = accessControl.getFileTransfer() == rdclientbase::RCAccessControl::Allowed;
    const auto options = FindParticipantOptions(participant);
    if (!options)
        return;
    if (const auto clipboard = options->GetClipboardOptions())
        clipboard->SetAccessAllowed(allowed);
    if (const auto classic = options->GetClassicalFileTransferOptions())
        classic->SetAccessAllowed(allowed);
}

} // namespace rddatatransceiver
