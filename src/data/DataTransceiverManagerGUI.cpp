#include "data/DataTransceiverManagerGUI.h"

#include "core/BCommand.h"
#include "data/DataTransceiverClassicalFileTransfer.h"
#include "data/DataTransceiverFileBox.h"
#include "data/CloudStorageFileController.h"
#include "data/CloudStorageFileInfoTransceiver.h"
#include "data/DTFileController.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/IDataTransceiverInstanceFileBox.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/web/CloudStorageAccessManagerImpl.h"
#include "gui/web/CloudStorageFileDownloadImpl.h"
#include "session/CConnectParam.h"
#include "session/ClientSettings.h"
#include "session/ClientSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/widgets/RDWidgetFileShare2.h"

#include <memory>

namespace rdgui {

using rddatatransceiver::DataTransceiverClassicalFileTransfer;
using rddatatransceiver::DataTransceiverSessionOptions;

DataTransceiverManagerGUI::~DataTransceiverManagerGUI() = default;

void DataTransceiverManagerGUI::Initialize(int32_t role, const std::shared_ptr<rdshared::CParticipantManager>&,
                                           const std::shared_ptr<rdclientbase::ClientSettings>& settings,
                                           const std::weak_ptr<rdshared::CConnectParam>& connectParam,
                                           const std::shared_ptr<rdshared::CPseudoSocket>& socket)
{
    Init(std::make_shared<LogDrivers>(), kInterfaceFeatures);
    const bool dumpClipboardFormats =
        settings && settings->GetBool(rdclientbase::ClientSettingsKeys::kDumpClipboardFormats);
    SetSessionOptions(role == kRoleControlling ? DataTransceiverSessionOptions::SideControlling
                                               : DataTransceiverSessionOptions::SideIncoming,
                      socket, connectParam, dumpClipboardFormats);
    if (const auto transfer = GetClassicalFileTransfer())
        ClassicalFileTransferMade(*transfer);
}

void DataTransceiverManagerGUI::Start(const std::shared_ptr<rdshared::CConnectParam>& connectParam,
                                      const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                                      const std::weak_ptr<rdshared::CServerClientBase>& session)
{
    const auto gui = std::dynamic_pointer_cast<CServerClientBaseGUI>(session.lock());
    if (gui && CWidgetManager::GetInstance() && CWidgetManager::GetInstance()->FindWidget(RDWidgetFileShare2::kWidgetType, gui)) {
        ConnectFileBoxWidget(connectParam, socket, gui);
        return;
    }
    // The incoming side shows its file box only once the partner shares a file: it must hear the
    // partner's Init and file list without a box, as the list is what opens the box, which is
    // wired then.
    if (gui && gui->GetSessionSide() == int(CServerClientBaseGUI::kSideIncoming) && connectParam && socket &&
        WiresFileBox(connectParam->GetConnectionMode()))
        FileBoxInstance(connectParam, socket);
}

std::shared_ptr<rddatatransceiver::IDataTransceiverInstanceFileBox>
DataTransceiverManagerGUI::FileBoxInstance(const std::shared_ptr<rdshared::CConnectParam>& connectParam,
                                           const std::shared_ptr<rdshared::CPseudoSocket>& socket)
{
    const auto fileBox = GetFileBox();
    if (!fileBox)
        return nullptr;
    if (auto instance = fileBox->GetInstance())
        return instance;
    fileBox->CreateInstance(rddatatransceiver::DataTransceiverFileBox::kMode, socket, connectParam,
                            rddatatransceiver::DataTransceiverFileBox::kMaxFileSize, {});
    return fileBox->GetInstance();
}

void DataTransceiverManagerGUI::ConnectFileBoxWidget(const std::shared_ptr<rdshared::CConnectParam>& connectParam,
                                                     const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                                                     const std::shared_ptr<rdshared::CServerClientBase>& session)
{
    if (!connectParam || !socket || !session || !WiresFileBox(connectParam->GetConnectionMode()))
        return;
    if (!CMainThreadCall::GetLoop())
        return;
    const auto instance = FileBoxInstance(connectParam, socket);
    if (!instance)
        return;
    if (!instance->IsInitialized()) {
        std::lock_guard lock(m_waitingLock);
        m_waitingParams = connectParam;
        m_waitingSocket = socket;
        m_waitingSession = session;
        return;
    }
    const auto manager = CWidgetManager::GetInstance();
    const auto gui = std::dynamic_pointer_cast<CServerClientBaseGUI>(session);
    const auto widget = std::dynamic_pointer_cast<RDWidgetFileShare2>(
        manager && gui ? manager->FindWidget(RDWidgetFileShare2::kWidgetType, gui) : nullptr);
    const auto files = GetFileController();
    const auto cloud = GetCloudStorageFileController();
    if (!widget || !files || !cloud)
        return;
    const auto observer = widget->GetObserver();
    files->RegisterObserver(observer);
    CMainThreadCall::RunOrPost([files] { files->InitDataTransceiver(); });
    cloud->RegisterObserver(observer);
    auto factory = std::make_shared<CloudStorage::CloudStorageFileDownloadFactoryImpl>(CloudStorage::CloudDownloadPolicy{});
    CMainThreadCall::RunOrPost([cloud, factory] { cloud->SetDownloadFactory(factory); });
    auto access = CloudStorage::CloudStorageAccessManagerImpl::Create();
    CMainThreadCall::RunOrPost([cloud, access] { cloud->SetAccessManager(access); });
}

void DataTransceiverManagerGUI::FileBoxInstanceStarted()
{
    std::shared_ptr<rdshared::CConnectParam> params;
    std::shared_ptr<rdshared::CPseudoSocket> socket;
    std::shared_ptr<rdshared::CServerClientBase> session;
    {
        std::lock_guard lock(m_waitingLock);
        params = m_waitingParams.lock();
        socket = m_waitingSocket.lock();
        session = m_waitingSession.lock();
        m_waitingParams.reset();
        m_waitingSocket.reset();
        m_waitingSession.reset();
    }
    if (session)
        ConnectFileBoxWidget(params, socket, session);
}

void DataTransceiverManagerGUI::SetSocket(const std::shared_ptr<rdshared::CPseudoSocket>& socket) { SetSender(socket); }

void DataTransceiverManagerGUI::ReceivedInfo(const std::shared_ptr<rdhelper::BCommand>& command)
{
    // The network side stamps the sender into 248: the partner the Info names is the session's.
    ReceivedParticipantOptions(command);
}

void DataTransceiverManagerGUI::ReceivedInfoForSession(const rdhelper::ParticipantIdentifier& participant,
                                                       const rdclientbase::RCAccessControl& accessControl)
{
    AddParticipant(participant);
    StartParticipantFeatures(participant, accessControl);
}

void DataTransceiverManagerGUI::UpdateParticipants(const std::vector<rdhelper::ParticipantIdentifier>& participants,
                                                   const rdclientbase::RCAccessControl& accessControl)
{
    for (const auto& participant : participants)
        AddParticipant(participant);
    DataTransceiverManager::UpdateParticipants(participants, accessControl);
}

void DataTransceiverManagerGUI::SetParticipantRight(const rdhelper::ParticipantIdentifier&, uint32_t, bool,
                                                    const rdclientbase::RCAccessControl&)
{
}

void DataTransceiverManagerGUI::SetParticipantInfo(const rdhelper::ParticipantIdentifier&, uint32_t) {}

bool DataTransceiverManagerGUI::AcceptNewRemoteFile(const std::shared_ptr<rdhelper::BCommand>& command)
{
    const auto cloud = GetCloudStorageFileController();
    if (!cloud)
        return false;
    if (const auto transceiver = cloud->GetFileInfoTransceiver())
        transceiver->OnCommandReceived(command);
    return true;
}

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

void DataTransceiverManagerGUI::ReceiveCommand(const std::shared_ptr<rdhelper::BCommand>& command, int32_t)
{
    ReceivedCommand(command);
}

void DataTransceiverManagerGUI::ReceiveControlCommand(const std::shared_ptr<rdhelper::BCommand>& command, int32_t)
{
    ReceivedLegacyCommand(command, DataTransceiverClassicalFileTransfer::kRecipientSession);
}

void DataTransceiverManagerGUI::ReceivedLegacyCommand(const std::shared_ptr<rdhelper::BCommand>& command,
                                                      int32_t recipientKind)
{
    if (!command || !GetClassicalFileTransfer())
        return;
    // A partner's first session request can come before the session's participant list reaches
    // the interface; its sender is the one the network side stamped, so it is a participant of
    // the session.
    if (recipientKind == DataTransceiverClassicalFileTransfer::kRecipientServer &&
        command->GetType() == DataTransceiverClassicalFileTransfer::kTypeRequestSession)
        AddParticipant(command->GetParticipantId());
    ReceivedLegacyFileTransferCommand(command, recipientKind);
}

bool DataTransceiverManagerGUI::IsClassicFileTransferCommand(const rdhelper::BCommand& command)
{
    return command.GetType() >= kFirstClassicType &&
           command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value == rdhelper::BCommand::ClassSession;
}

bool DataTransceiverManagerGUI::CreateFileBoxInstance()
{
    const auto fileBox = GetFileBox();
    const auto options = GetSessionOptions();
    if (!fileBox || !options)
        return false;
    const auto params = options->GetConnectionParameters().lock();
    if (!params || (params->GetConnectionMode() != rdshared::CConnectParam::ModeRemoteControl &&
                    params->GetConnectionMode() != rdshared::CConnectParam::ModeMeeting))
        return false;
    return fileBox->CreateInstance(rddatatransceiver::DataTransceiverFileBox::kMode, options->GetSocket(), params,
                                   rddatatransceiver::DataTransceiverFileBox::kMaxFileSize, {});
}

bool DataTransceiverManagerGUI::HasActiveTransfers(int32_t, int32_t) { return false; }

bool DataTransceiverManagerGUI::HasAnyActiveTransfers(int32_t) { return false; }

void DataTransceiverManagerGUI::ResetTransfers() {}

} // namespace rdgui
