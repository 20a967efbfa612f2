#include "data/DataTransceiverClipboard.h"

#include "clipboard/ClipboardController.h"
#include "clipboard/ClipboardRecords.h"
#include "clipboard/DataTransceiverInstanceClipboard.h"
#include "clipboard/DataTransceiverInstanceLegacyClipboard.h"
#include "clipboard/IClipboardController.h"
#include "clipboard/IDataTransceiverInstanceClipboard.h"
#include "clipboard/ParticipantText.h"
#include "core/BCommand.h"
#include "core/CException.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "data/ParticipantOptionsClipboard.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/RCAccessControl.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <utility>
#include <vector>

namespace rddatatransceiver {

namespace {

constexpr uint8_t kParamLegacyText = DataTransceiverInstanceLegacyClipboard::kParamText;
constexpr uint8_t kParamContent = DataTransceiverInstanceClipboard::kParamContent;

bool SettingOn(const wchar_t* key)
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings && settings->GetBool(key);
}

bool ClipboardRunsInMode(uint32_t mode)
{
    return mode == rdshared::CConnectParam::ModeRemoteControl || mode == rdshared::CConnectParam::ModeMeeting ||
           mode == rdshared::CConnectParam::ModeRemoteSupport;
}

std::shared_ptr<IDataTransceiverInstanceClipboard> MakeInstance(const std::shared_ptr<ParticipantOptionsClipboard>& options,
                                                                bool extended)
{
    if (extended)
        return std::make_shared<DataTransceiverInstanceClipboard>(options);
    return std::make_shared<DataTransceiverInstanceLegacyClipboard>(options);
}

} // namespace

DataTransceiverClipboard::DataTransceiverClipboard()
    : m_controller(ClipboardController::Acquire()), m_processController(true), m_maker(MakeInstance),
      m_log([] { return std::wstring(L"DataTransceiverClipboard"); })
{
}

DataTransceiverClipboard::DataTransceiverClipboard(std::shared_ptr<IClipboardController> controller)
    : m_controller(std::move(controller)), m_processController(false), m_maker(MakeInstance),
      m_log([] { return std::wstring(L"DataTransceiverClipboard"); })
{
}

DataTransceiverClipboard::~DataTransceiverClipboard()
{
    std::vector<std::pair<rdhelper::ParticipantIdentifier, std::shared_ptr<IDataTransceiverInstanceClipboard>>> instances;
    {
        std::lock_guard lock(m_lock);
        instances.assign(m_instances.begin(), m_instances.end());
    }
    for (const auto& [participant, instance] : instances) {
        instance->Stop();
        RemoveParticipant(participant);
    }
    instances.clear();
    m_controller.reset();
    if (m_processController)
        ClipboardController::Release();
}

void DataTransceiverClipboard::SetInstanceMaker(InstanceMaker maker)
{
    std::lock_guard lock(m_lock);
    m_maker = std::move(maker);
}

void DataTransceiverClipboard::AddParticipant(const std::shared_ptr<ParticipantOptionsClipboard>& options,
                                              const rdclientbase::RCAccessControl& accessControl)
{
    if (options && IsClipboardSyncAllowed(options, accessControl) && !AwaitsParticipantList(options))
        CreateInstance(options, UseExtendedClipboard(options));
}

bool DataTransceiverClipboard::AwaitsParticipantList(const std::shared_ptr<ParticipantOptionsClipboard>& options)
{
    // In remote control on registered streams the transport follows the participant list, which
    // lists nobody until it is synchronised: chosen before, it would be the legacy one the partner
    // does not take. The synchronisation brings the partner here again.
    const std::shared_ptr<rdshared::CConnectParam> params = options->GetConnectParam().lock();
    return params && params->GetConnectionMode() == rdshared::CConnectParam::ModeRemoteControl &&
           params->PartnerUsesRegisteredStreams.load() && params->ParticipantManager &&
           params->ParticipantManager->GetSyncState() != rdclientbase::CParticipantManagerBase::SyncDone;
}

void DataTransceiverClipboard::RemoveParticipant(const rdhelper::ParticipantIdentifier& participant)
{
    if (const auto instance = GetInstance(participant))
        instance->Stop();
    std::shared_ptr<IDataTransceiverInstanceClipboard> removed; // dropped once the lock is given back
    std::lock_guard lock(m_lock);
    const auto found = m_instances.find(participant);
    if (found == m_instances.end())
        return;
    removed = std::move(found->second);
    m_instances.erase(found);
    if (m_controller)
        m_controller->StopSynchronizeClipboard(participant);
}

bool DataTransceiverClipboard::IsClipboardSyncAllowed(const std::shared_ptr<ParticipantOptionsClipboard>& options,
                                                      const rdclientbase::RCAccessControl& accessControl)
{
    if (!options)
        return false;
    const std::shared_ptr<rdshared::CConnectParam> params = options->GetConnectParam().lock();
    if (!params || !SettingOn(rdshared::UserSettingsKeys::ClipboardSync))
        return false;
    if (!ClipboardRunsInMode(params->GetConnectionMode()))
        return false;
    return accessControl.getRemoteControl() == rdclientbase::RCAccessControl::Allowed;
}

bool DataTransceiverClipboard::UseExtendedClipboard(const std::shared_ptr<ParticipantOptionsClipboard>& options)
{
    if (!options || !SettingOn(rdshared::UserSettingsKeys::ClipboardSyncExtended))
        return false;
    const std::shared_ptr<rdshared::CConnectParam> params = options->GetConnectParam().lock();
    if (!params || params->GetConnectionMode() != rdshared::CConnectParam::ModeRemoteControl)
        return false;
    // The private stream is a registered stream of the session: a session that carries none would
    // leave that transport without a stream for good, and the clipboard would never travel.
    if (!params->PartnerUsesRegisteredStreams.load())
        return false;
    if (!options->SupportsSnapshotProtocol())
        return false;
    return params->ParticipantManager && params->ParticipantManager->GetParticipantCount() == 2;
}

void DataTransceiverClipboard::CreateInstance(const std::shared_ptr<ParticipantOptionsClipboard>& options, bool extended)
{
    std::shared_ptr<IDataTransceiverInstanceClipboard> instance;
    {
        std::lock_guard lock(m_lock);
        if (m_instances.count(options->GetParticipantId()) || !m_maker)
            return;
        instance = m_maker(options, extended);
        if (!instance)
            return;
        const bool inserted = m_instances.emplace(options->GetParticipantId(), instance).second;
        if (!inserted)
            return;
        RD_LOG(rdhelper::LogLevel::Verbose,
               boost::wformat(L"DataTransceiverClipboard::CreateInstance: participant=%1%, %2%") %
                   ParticipantText(options->GetParticipantId()) % (extended ? L"private stream" : L"legacy"));
        if (m_controller) {
            m_controller->StartSynchronizeClipboard(instance);
            // The clipboard is offered when synchronisation starts, before the stream exists:
            // once it does, the controller reads it again and announces it.
            if (const auto streamed = std::dynamic_pointer_cast<DataTransceiverInstanceClipboard>(instance))
                streamed->SetReadyHandler([controller = std::weak_ptr<IClipboardController>(m_controller)] {
                    if (const auto held = controller.lock())
                        held->NotifyClipboardChanged();
                });
        }
    }
    instance->Init();
}

bool DataTransceiverClipboard::ReceivedClipboard(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (!command || !SettingOn(rdshared::UserSettingsKeys::ClipboardSync))
        return false;
    bool passed = false;
    if (command->HasParam(kParamLegacyText) && m_controller)
        passed = DataTransceiverInstanceLegacyClipboard::PassReceivedText(
            *command, [this](const rdhelper::ParticipantIdentifier& participant) { return GetInstance(participant); },
            *m_controller, &m_log);
    if (!command->HasParam(kParamContent))
        return passed;
    const rdhelper::ParticipantIdentifier sender = command->GetParticipantId();
    std::shared_ptr<ClipboardContent> content;
    try {
        content = ClipboardContent::FromBuffer(command->GetParam(kParamContent));
    } catch (const rdhelper::CException& e) {
        RD_LOG_LIMITED(m_log, L"DataTransceiverClipboard::ReceivedClipboard: invalid content", rdhelper::LogLevel::Error,
                       std::wstring(L"DataTransceiverClipboard::ReceivedClipboard: Received invalid clipboard content "
                                    L"exception: ") +
                           rdhelper::Utf8ToWString(e.what()));
        return passed;
    }
    if (!content)
        return passed;
    content->SetParticipant(sender);
    // One of this process's own snapshots that comes back: the clipboard already holds it.
    if (!m_controller || m_controller->IsKnownSnapshotID(content->GetSnapshotId()))
        return passed;
    const auto instance = GetInstance(sender);
    if (!instance)
        return passed;
    instance->ReceivedClipboardContent(std::move(content));
    return true;
}

bool DataTransceiverClipboard::ReceivedCommand(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (!command)
        return false;
    const auto instance = GetInstance(command->GetParticipantId());
    if (!instance)
        return false;
    instance->ReceivedCommand(command);
    return true;
}

std::shared_ptr<IDataTransceiverInstanceClipboard>
DataTransceiverClipboard::GetInstance(const rdhelper::ParticipantIdentifier& participant) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_instances.find(participant);
    return found == m_instances.end() ? nullptr : found->second;
}

bool DataTransceiverClipboard::HasInstance(const rdhelper::ParticipantIdentifier& participant) const
{
    return GetInstance(participant) != nullptr;
}

std::size_t DataTransceiverClipboard::InstanceCount() const
{
    std::lock_guard lock(m_lock);
    return m_instances.size();
}

} // namespace rddatatransceiver
