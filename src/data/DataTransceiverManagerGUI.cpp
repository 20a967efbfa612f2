#include "data/DataTransceiverManagerGUI.h"

#include "core/BCommand.h"
#include "data/DataTransceiverClassicalFileTransfer.h"
#include "data/DataTransceiverParticipantOptions.h"
#include "data/DataTransceiverSessionOptions.h"

#include <utility>

namespace rdgui {

using rddatatransceiver::DataTransceiverClassicalFileTransfer;
using rddatatransceiver::DataTransceiverParticipantOptions;
using rddatatransceiver::DataTransceiverSessionOptions;

DataTransceiverManagerGUI::~DataTransceiverManagerGUI() = default;

void DataTransceiverManagerGUI::Initialize(int32_t role, const std::shared_ptr<rdshared::CParticipantManager>&,
                                           const std::shared_ptr<rdclientbase::ClientSettings>&,
                                           const std::weak_ptr<rdshared::CConnectParam>& connectParam,
                                           const std::shared_ptr<rdshared::CPseudoSocket>& socket)
{
    auto options = std::make_shared<DataTransceiverSessionOptions>(
        role == kRoleControlling ? DataTransceiverSessionOptions::SideControlling
                                 : DataTransceiverSessionOptions::SideIncoming);
    options->SetSocket(socket);
    options->SetConnectionParameters(connectParam);
    {
        std::lock_guard lock(m_lock);
        m_sessionOptions = std::move(options);
    }
    InitializeFeatures(kInterfaceFeatures);
}

void DataTransceiverManagerGUI::InitializeFeatures(uint32_t features)
{
    if (!(features & kFeatureClassicalFileTransfer))
        return;
    auto transfer = std::make_shared<DataTransceiverClassicalFileTransfer>(
        std::static_pointer_cast<rddatatransceiver::IClassicalFileTransferManager>(shared_from_this()));
    transfer->SetServerInstanceOptions(GetSessionOptions());
    ClassicalFileTransferMade(*transfer);
    SetClassicalFileTransfer(std::move(transfer));
}

std::shared_ptr<DataTransceiverSessionOptions> DataTransceiverManagerGUI::GetSessionOptions() const
{
    std::lock_guard lock(m_lock);
    return m_sessionOptions;
}

std::shared_ptr<DataTransceiverParticipantOptions>
DataTransceiverManagerGUI::GetParticipantOptions(const rdhelper::ParticipantIdentifier& participant) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_participants.find(participant);
    return found == m_participants.end() ? nullptr : found->second;
}

std::shared_ptr<DataTransceiverParticipantOptions>
DataTransceiverManagerGUI::AddParticipant(const rdhelper::ParticipantIdentifier& participant)
{
    if (participant == rdhelper::ParticipantIdentifier())
        return nullptr;
    std::lock_guard lock(m_lock);
    if (const auto found = m_participants.find(participant); found != m_participants.end())
        return found->second;
    if (!m_sessionOptions || m_participants.size() >= kMaxParticipants)
        return nullptr;
    auto options = std::make_shared<DataTransceiverParticipantOptions>(m_sessionOptions);
    m_participants.emplace(participant, options);
    return options;
}

void DataTransceiverManagerGUI::Start(const std::shared_ptr<rdshared::CConnectParam>&,
                                      const std::shared_ptr<rdshared::CPseudoSocket>&,
                                      const std::weak_ptr<rdshared::CServerClientBase>&)
{
}

void DataTransceiverManagerGUI::SetSocket(const std::shared_ptr<rdshared::CPseudoSocket>& socket)
{
    if (const auto options = GetSessionOptions())
        options->SetSocket(socket);
}

void DataTransceiverManagerGUI::ReceivedInfo(const std::shared_ptr<rdhelper::BCommand>& command)
{
    // The network side stamps the sender into 248: the partner the Info names is the session's.
    if (command)
        AddParticipant(command->GetParticipantId());
}

void DataTransceiverManagerGUI::ReceivedInfoForSession(const rdhelper::ParticipantIdentifier& participant,
                                                       const rdclientbase::RCAccessControl&)
{
    AddParticipant(participant);
}

void DataTransceiverManagerGUI::UpdateParticipants(const std::vector<rdhelper::ParticipantIdentifier>& participants,
                                                   const rdclientbase::RCAccessControl&)
{
    for (const auto& participant : participants)
        AddParticipant(participant);
}

void DataTransceiverManagerGUI::SetParticipantRight(const rdhelper::ParticipantIdentifier&, uint32_t, bool,
                                                    const rdclientbase::RCAccessControl&)
{
}

void DataTransceiverManagerGUI::SetParticipantInfo(const rdhelper::ParticipantIdentifier&, uint32_t) {}

bool DataTransceiverManagerGUI::AcceptNewRemoteFile(const std::shared_ptr<rdhelper::BCommand>&) { return false; }

bool DataTransceiverManagerGUI::IsDataTransceiverCommand(const rdhelper::BCommand& command)
{
    if (command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value != rdhelper::BCommand::ClassSession)
        return false;
    switch (command.GetType()) {
    case kTypeCommand: case kTypeInit: case kTypeInfos: case kTypeChunks:
        return true;
    default:
        return false;
    }
}

void DataTransceiverManagerGUI::ReceiveCommand(const std::shared_ptr<rdhelper::BCommand>&, int32_t) {}

void DataTransceiverManagerGUI::ReceiveControlCommand(const std::shared_ptr<rdhelper::BCommand>& command, int32_t)
{
    ReceivedLegacyCommand(command, DataTransceiverClassicalFileTransfer::kRecipientSession);
}

void DataTransceiverManagerGUI::ReceivedLegacyCommand(const std::shared_ptr<rdhelper::BCommand>& command,
                                                      int32_t recipientKind)
{
    const auto transfer = GetClassicalFileTransfer();
    if (!transfer || !command)
        return;
    // A partner's first session request can come before the session's participant list reaches
    // the interface; its sender is the one the network side stamped, so it is a participant of
    // the session.
    if (recipientKind == DataTransceiverClassicalFileTransfer::kRecipientServer &&
        command->GetType() == DataTransceiverClassicalFileTransfer::kTypeRequestSession)
        AddParticipant(command->GetParticipantId());
    transfer->ReceivedLegacyCommand(command, recipientKind);
}

bool DataTransceiverManagerGUI::IsClassicFileTransferCommand(const rdhelper::BCommand& command)
{
    return command.GetType() >= kFirstClassicType &&
           command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value == rdhelper::BCommand::ClassSession;
}

bool DataTransceiverManagerGUI::HasActiveTransfers(int32_t, int32_t) { return false; }

bool DataTransceiverManagerGUI::HasAnyActiveTransfers(int32_t) { return false; }

void DataTransceiverManagerGUI::ResetTransfers() {}

std::shared_ptr<rddatatransceiver::DataTransceiverClassicalFileTransfer>
DataTransceiverManagerGUI::GetClassicalFileTransfer() const
{
    std::lock_guard lock(m_lock);
    return m_classicalFileTransfer;
}

void DataTransceiverManagerGUI::SetClassicalFileTransfer(
    std::shared_ptr<rddatatransceiver::DataTransceiverClassicalFileTransfer> transfer)
{
    std::lock_guard lock(m_lock);
    m_classicalFileTransfer = std::move(transfer);
}

} // namespace rdgui
