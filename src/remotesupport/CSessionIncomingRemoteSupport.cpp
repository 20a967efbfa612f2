#include "remotesupport/CSessionIncomingRemoteSupport.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/RSCommandType.h"
#include "gui/client/PartnerText.h"
#include "gui/host/RSModuleServerFactory.h"
#include "gui/shell/LocalizedStrings.h"
#include "remotesupport/RSModuleManager_Server.h"
#include "remotesupport/RemoteSupportSessionManager.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CIPCMessageBox.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/DataStream.h"
#include "session/EventType.h"
#include "session/RCAccessControlSettings.h"

#include <boost/algorithm/string/replace.hpp>
#include <boost/format.hpp>

#include <exception>

namespace rdremotesupport {

namespace {

using rdhelper::BCommand;
namespace Level = rdhelper::LogLevel;
using rdclientbase::RCAccessControl;

constexpr uint32_t kSetupRunningTeardown =
    StatefulSessionState::Setup | StatefulSessionState::Running | StatefulSessionState::Teardown;
constexpr uint32_t kSetupRunning = StatefulSessionState::Setup | StatefulSessionState::Running;
constexpr uint32_t kRunningTeardown = StatefulSessionState::Running | StatefulSessionState::Teardown;
constexpr uint32_t kNoConfirmKind = 0xFFFFFFFFu;

std::shared_ptr<rdshared::IMessageBox> DefaultConfirmationBox()
{
    // Allow is the default button, Deny the alternate one; the title, naming the partner, is set
    // for each question.
    return rdshared::CIPCMessageBox::Create(rdshared::TextKey(L"IDS_RONDELMARK_TITLE"),
                                            rdshared::TextKey(L"IDS_REMOTESUPPORT_ASK_VIEW_DESKTOP"), 3, 4, 0, 0, 0,
                                            rdshared::IMessageBox::NoButton);
}

} // namespace

std::shared_ptr<CSessionIncomingRemoteSupport> CSessionIncomingRemoteSupport::Create(
    const std::shared_ptr<rdshared::CPseudoSocket>& socket, const std::shared_ptr<rdshared::CConnectParam>& params,
    const std::shared_ptr<rdgui::RSModuleServerFactory>& factory)
{
    if (!socket || !params || !factory)
        return nullptr;
    auto session = std::make_shared<CSessionIncomingRemoteSupport>(params, factory);
    session->SetSocket(socket);
    // The socket is taken before the session touches anything shared: a second session for it
    // would take over the running one's module manager and socket commands.
    if (!RemoteSupportSessionManager::getInstance()->AddSession(session))
        return nullptr;
    session->StartSetupTimeoutTimer();
    session->m_moduleManager->SetSession(session);
    const std::weak_ptr<CSessionIncomingRemoteSupport> weak = session;
    session->m_socketCommands = socket->ConnectReceiveHandler(
        [weak](const std::shared_ptr<rdhelper::BCommand>& command) {
            const auto self = weak.lock();
            return self && command && self->ProcessCommand(*command);
        },
        session);
    const std::weak_ptr<rdshared::CPseudoSocket> weakSocket = socket;
    session->m_socketNotice = socket->ConnectNotifyHandler(
        [weak, weakSocket] {
            const auto held = weakSocket.lock();
            if (held && !held->IsClosed())
                return;
            if (const auto self = weak.lock())
                self->End();
        },
        session);
    return session;
}

CSessionIncomingRemoteSupport::CSessionIncomingRemoteSupport(std::shared_ptr<rdshared::CConnectParam> params,
                                                             std::shared_ptr<rdgui::RSModuleServerFactory> factory)
    : CRemoteSupportSession(params, std::move(factory)),
      m_moduleManager(RSModuleManager_Server::getInstance(params ? params->SessionID.load() : 0u)),
      m_log(std::make_unique<rdhelper::LogRepeatLimiter>([sessionId = m_moduleManager->GetSessionId()] {
          return L"CSessionIncomingRemoteSupport[" + std::to_wstring(sessionId) + L"]";
      })),
      m_boxMaker(DefaultConfirmationBox)
{
}

CSessionIncomingRemoteSupport::~CSessionIncomingRemoteSupport() = default;

std::shared_ptr<RSModuleManager_Base> CSessionIncomingRemoteSupport::GetModuleManager() const
{
    return m_moduleManager;
}

void CSessionIncomingRemoteSupport::SetConfirmationBoxMaker(ConfirmationBoxMaker maker)
{
    std::lock_guard lock(m_boxLock);
    m_boxMaker = std::move(maker);
}

bool CSessionIncomingRemoteSupport::ProcessCommand(const BCommand& command)
{
    const uint8_t commandClass = command.GetParamU8(BCommand::ParamCommandClass).value;
    if (commandClass == BCommand::ClassRemoteSupport) {
        if (getState() != StatefulSessionState::Ended)
            ProcessRSCommand(command);
        return true;
    }
    // A session command no module took stays for the socket's other readers.
    if (commandClass == BCommand::ClassSession && getState() != StatefulSessionState::Ended)
        return ProcessRDCommand(command);
    return false;
}

bool CSessionIncomingRemoteSupport::ProcessRSCommand(const BCommand& command)
{
    try {
        // The base sees every command first: answers, the teardown exchange, foreign streams.
        if (CRemoteSupportSession::ProcessRSCommand(command))
            return true;
        bool handled = false;
        switch (command.GetType()) {
        case rdhelper::RSCmdRequestSession:
            handled = Received_RequestSession(command);
            break;
        case rdhelper::RSCmdDiscoverModules:
            handled = Received_DiscoverModules(command);
            break;
        case rdhelper::RSCmdSetupCompleteResponse:
            handled = Received_SetupCompleteResponse(command);
            break;
        case rdhelper::RSCmdSubscribeModules:
            RD_LOG_LIMITED(*m_log, L"Received_SubscribeModule", Level::Verbose, L"CSessionIncomingRemoteSupport::Received_SubscribeModule");
            handled = ForwardToModuleManager(command, kSetupRunningTeardown);
            break;
        case rdhelper::RSCmdSubscribeModulesConfirmed:
            RD_LOG_LIMITED(*m_log, L"Received_SubscribeModuleConfirmed", Level::Verbose, L"CSessionIncomingRemoteSupport::Received_SubscribeModuleConfirmed");
            handled = ForwardToModuleManager(command, kSetupRunningTeardown);
            break;
        case rdhelper::RSCmdUnsubscribeModules:
            RD_LOG_LIMITED(*m_log, L"Received_UnsubscribeModule", Level::Verbose, L"CSessionIncomingRemoteSupport::Received_UnsubscribeModule");
            handled = ForwardToModuleManager(command, kSetupRunningTeardown);
            break;
        case rdhelper::RSCmdDiscoverProvidedFeatures:
            handled = ForwardToModuleManager(command, kSetupRunning);
            break;
        case rdhelper::RSCmdSendAccessControls:
            handled = Received_SendAccessControls(command);
            break;
        case rdhelper::RSCmdAskConfirmation:
            handled = Received_AskForConfirmation(command);
            break;
        default:
            handled = ForwardToModuleManager(command, kRunningTeardown);
            break;
        }
        if (!handled)
            RD_LOG_LIMITED(*m_log, L"command not handled", Level::Warning,
                           boost::wformat(L"CSessionIncomingRemoteSupport::ProcessRSCommand: Command: %1% for module "
                                          L"%2% was not handled!") %
                               uint32_t(command.GetType()) % command.GetParamU32(1).value);
        return handled;
    } catch (const std::exception& e) {
        rdhelper::LogException(L"CSessionIncomingRemoteSupport::ProcessRSCommand", e);
        return false;
    }
}

uint32_t CSessionIncomingRemoteSupport::EditionSupportKind()
{
    if (rdhelper::IsModule25())
        return 2;
    if (rdhelper::IsModule21())
        return 1;
    if (rdhelper::IsFullVersionModule())
        return 3;
    if (rdhelper::IsOrvatineModule())
        return 4;
    if (rdhelper::IsHostModule())
        return 5;
    return 0;
}

bool CSessionIncomingRemoteSupport::Received_RequestSession(const BCommand& command)
{
    const uint32_t state = getState();
    if (state != StatefulSessionState::Setup) {
        RD_LOG_LIMITED(*m_log, L"RequestSession state", Level::Error,
                       boost::wformat(L"CSessionIncomingRemoteSupport::Received_RequestSession: received unexpected "
                                      L"command during session state '%1%'") %
                           state);
        return true;
    }
    if (m_negotiated.load()) {
        // The modules and access controls were settled under the first answer's flags.
        RD_LOG_LIMITED(*m_log, L"RequestSession again", Level::Error,
                       L"CSessionIncomingRemoteSupport::Received_RequestSession: the session is negotiated already, "
                       L"ignored");
        return true;
    }
    const auto version = command.GetParamU32(kParamVersion);
    if (version.length != sizeof(uint32_t)) {
        RD_LOG_LIMITED(*m_log, L"RequestSession version", Level::Error,
                       L"CSessionIncomingRemoteSupport::Received_RequestSession: no protocol version, not answered");
        return true;
    }
    const auto& params = GetConnectParam();
    uint64_t partnerFlags = params ? params->LoginValue23 : 0;
    if ((partnerFlags & kLoginFlagsDecide) == 0) {
        const auto flags = command.GetParamUInt64(kParamFlags);
        if (flags.length != sizeof(uint64_t)) {
            RD_LOG_LIMITED(*m_log, L"RequestSession flags", Level::Error,
                           L"CSessionIncomingRemoteSupport::Received_RequestSession: no flags, not answered");
            return true;
        }
        partnerFlags = flags.value;
    }
    const int32_t partnerVersion = int32_t(version.value);
    const uint32_t negotiatedVersion = partnerVersion <= int32_t(kOwnProtocolVersion) ? version.value : kOwnProtocolVersion;
    if (partnerVersion >= 2)
        partnerFlags |= kFlagVersion2;
    const uint64_t negotiatedFlags = partnerFlags & kNegotiableFlags;
    SetNegotiated(negotiatedVersion, negotiatedFlags);
    m_negotiated.store(true);
    RD_LOG(Level::Info, boost::wformat(L"CSessionIncomingRemoteSupport::Received_RequestSession: Partner protocol "
                                       L"version: %1% flags: %2%") %
                            partnerVersion % partnerFlags);
    RD_LOG(Level::Info, boost::wformat(L"CSessionIncomingRemoteSupport::Received_RequestSession: Negotiated protocol "
                                       L"version: %1% flags: %2%") %
                            negotiatedVersion % negotiatedFlags);

    BCommand response(rdhelper::RSCmdRequestSessionResponse, BCommand::ClassRemoteSupport);
    response.SetParamU32(kParamVersion, kOwnProtocolVersion);
    response.SetParamU32(kParamNegotiatedVersion, negotiatedVersion);
    response.SetParamUInt64(kParamFlags, negotiatedFlags);
    const bool sendsKind = (negotiatedFlags & kFlagSupportKind) != 0;
    const uint32_t supportKind = sendsKind ? EditionSupportKind() : kSupportKindUnnegotiated;
    const bool supported = m_moduleManager->InitSupportedModules(supportKind);
    if (supportKind == 0 || !supported) {
        // In Setup this only logs: the set-up watchdog ends the session.
        TeardownSession();
        return true;
    }
    if (sendsKind)
        response.SetParamU32(kParamSupportKind, supportKind);
    if (IsModuleStreamReady(RSStreamType::Control)) {
        SendCommandOnStream(response, RSStreamType::Control);
        return true;
    }
    RD_LOG(Level::Info,
           boost::wformat(L"CSessionIncomingRemoteSupport::Received_RequestSession: deferring response: %1%") %
               response.ToString());
    {
        std::lock_guard lock(m_deferredLock);
        m_deferredResponse = response;
    }
    m_responseDeferred.store(true);
    // The subscription may have come in meanwhile on another thread, past its look at the flag.
    if (IsModuleStreamReady(RSStreamType::Control))
        SendDeferredResponse();
    return true;
}

void CSessionIncomingRemoteSupport::RemoteSupportStreamSubscribed(const rdhelper::DataStream& stream,
                                                                  const rdhelper::ParticipantIdentifier& subscriber,
                                                                  bool subscribed)
{
    CRemoteSupportSession::RemoteSupportStreamSubscribed(stream, subscriber, subscribed);
    const auto& params = GetConnectParam();
    const auto manager = params ? params->ParticipantManager : nullptr;
    const rdhelper::ParticipantIdentifier own =
        manager ? manager->GetMyParticipantIdentifier() : rdhelper::ParticipantIdentifier();
    if (subscriber == own || stream.source != own || stream.type != RSStreamType::Control)
        return;
    SendDeferredResponse();
}

void CSessionIncomingRemoteSupport::SendDeferredResponse()
{
    // Sent once, as it was stored: without a stream parameter.
    if (!m_responseDeferred.exchange(false))
        return;
    BCommand response;
    {
        std::lock_guard lock(m_deferredLock);
        response = std::move(m_deferredResponse);
        m_deferredResponse = BCommand();
    }
    RD_LOG(Level::Info, boost::wformat(L"CSessionIncomingRemoteSupport::RemoteSupportStreamSubscribed: sending "
                                       L"previously deferred (cached) response: %1%") %
                            response.ToString());
    const std::shared_ptr<rdshared::CPseudoSocket>& socket = GetSocket();
    if (!socket || !socket->Send(response, rdshared::CPseudoSocket::SendClassSession,
                                 rdshared::CPseudoSocket::DestinationService, {}, 0))
        RD_LOG(Level::Error, L"CSessionIncomingRemoteSupport::RemoteSupportStreamSubscribed: Send failed");
}

bool CSessionIncomingRemoteSupport::Received_DiscoverModules(const BCommand& command)
{
    RD_LOG_LIMITED(*m_log, L"Received_DiscoverModules", Level::Verbose, L"CSessionIncomingRemoteSupport::Received_DiscoverModules");
    const bool handled = ForwardToModuleManager(command, StatefulSessionState::Setup);
    // A version-1 partner exchanges no access controls: its modules are made now, under the own
    // record.
    if (handled && (GetNegotiatedFlags() & kFlagVersion2) == 0 && GetModuleFactory()) {
        const auto& params = GetConnectParam();
        m_moduleManager->CreateModules(params ? params->LoginValue12 : 0u, *GetModuleFactory());
    }
    if (handled) {
        SetModulesDiscovered();
        SendDeviceInfo();
        TrySendSetupComplete();
    }
    return handled;
}

bool CSessionIncomingRemoteSupport::Received_SendAccessControls(const BCommand& command)
{
    RD_LOG_LIMITED(*m_log, L"Received_SendAccessControls", Level::Verbose, L"CSessionIncomingRemoteSupport::Received_SendAccessControls");
    if ((GetNegotiatedFlags() & kFlagVersion2) == 0)
        return true;
    if (getState() != StatefulSessionState::Setup || AreAccessControlsApplied()) {
        // Once in force, the records stay: a partner cannot loosen them later.
        RD_LOG_LIMITED(*m_log, L"SendAccessControls again", Level::Error,
                       L"CSessionIncomingRemoteSupport::Received_SendAccessControls: access controls outside the "
                       L"set-up, ignored");
        return true;
    }
    if (ApplyRemoteAccessControls(command)) {
        SendAccessControls();
        TrySendSetupComplete();
    }
    return true;
}

void CSessionIncomingRemoteSupport::SendDeviceInfo()
{
    RD_LOG_LIMITED(*m_log, L"SendDeviceInfo", Level::Verbose, L"CSessionIncomingRemoteSupport::SendDeviceInfo");
    BCommand info(rdhelper::RSCmdDeviceInfo, BCommand::ClassRemoteSupport);
    SendCommandOnStream(info, RSStreamType::Control);
}

bool CSessionIncomingRemoteSupport::TrySendSetupComplete()
{
    RD_LOG_LIMITED(*m_log, L"TrySendSetupComplete", Level::Verbose, L"CSessionIncomingRemoteSupport::TrySendSetupComplete");
    bool ready = AreModulesDiscovered();
    if ((GetNegotiatedFlags() & kFlagVersion2) != 0)
        ready = ready && AreAccessControlsApplied();
    // A second discovery must not announce the set-up twice.
    if (ready && !m_setupCompleteSent.exchange(true)) {
        BCommand complete(rdhelper::RSCmdSetupComplete, BCommand::ClassRemoteSupport);
        SendCommandOnStream(complete, RSStreamType::Control);
    }
    return ready;
}

bool CSessionIncomingRemoteSupport::Received_SetupCompleteResponse(const BCommand& command)
{
    RD_LOG_LIMITED(*m_log, L"Received_SetupCompleteResponse", Level::Verbose, L"CSessionIncomingRemoteSupport::Received_SetupCompleteResponse");
    if (getState() != StatefulSessionState::Setup || !m_setupCompleteSent.load()) {
        RD_LOG_LIMITED(*m_log, L"SetupCompleteResponse state", Level::Error,
                       L"CSessionIncomingRemoteSupport::Received_SetupCompleteResponse: wrong state");
        return false;
    }
    if (setState(StatefulSessionState::Running) != StatefulSessionState::Setup)
        return false;
    std::wstring text = GetLocalizedWString(L"IDS_USER_CONNECTED");
    boost::replace_all(text, L"%1%", SenderName(command));
    auto properties = std::make_shared<rdshared::CEventProperties>();
    properties->SetString(rdshared::EventParam::RemoteSupportSetupText1, text);
    properties->SetUInt(rdshared::EventParam::SessionID, GetSessionID());
    properties->SetUInt(rdshared::EventParam::RemoteSupportSetupData, 4);
    properties->SetString(rdshared::EventParam::RemoteSupportSetupText2, L"");
    rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_REMOTE_SUPPORT_SETUP_COMPLETE, properties);
    return true;
}

std::wstring CSessionIncomingRemoteSupport::SenderName(const BCommand& command) const
{
    const auto& params = GetConnectParam();
    const auto manager = params ? params->ParticipantManager : nullptr;
    std::wstring name;
    if (manager)
        name = manager->GetParticipantDisplayName(
            rdhelper::ParticipantIdentifier::FromBuffer(command.GetParam(kParamSender)), kNameOptions);
    if (name.empty())
        name = GetLocalizedWString(L"IDS_UNKNOWN_REMOTE_PARTNER_NAME");
    return name;
}

bool CSessionIncomingRemoteSupport::Received_AskForConfirmation(const BCommand& command)
{
    RD_LOG_LIMITED(*m_log, L"Received_AskForConfirmation", Level::Verbose, L"CSessionIncomingRemoteSupport::Received_AskForConfirmation");
    const auto asked = command.GetParamU32(kParamConfirmKind);
    const uint32_t kind = asked.length == sizeof(uint32_t) ? asked.value : kNoConfirmKind;
    const uint32_t state = getState();
    if (kind != kConfirmViewDesktop || (state != StatefulSessionState::Setup && state != StatefulSessionState::Running)) {
        SendConfirmationAnswer(kind, false);
        return true;
    }
    // The local setting decides, and so does the session's own record: whichever is stricter.
    const RCAccessControl local = rdshared::RCAccessControlSettings::Load(rdshared::RCAccessControlSettings::Server);
    const int32_t access =
        std::max<int32_t>(local.getAllowPartnerViewDesktop(), GetOwnAccessControl().getAllowPartnerViewDesktop());
    if (access == RCAccessControl::Allowed) {
        SendConfirmationAnswer(kind, true);
        return true;
    }
    if (access != RCAccessControl::AfterConfirmation) {
        SendConfirmationAnswer(kind, false);
        return true;
    }
    std::shared_ptr<rdshared::IMessageBox> box;
    bool busy = false;
    {
        // One question at a time: the partner decides how often it asks, the user should not
        // have to close a pile of boxes.
        std::lock_guard lock(m_boxLock);
        busy = m_openBox != nullptr;
        if (!busy)
            m_openBox = box = m_boxMaker ? m_boxMaker() : nullptr;
    }
    if (busy)
        RD_LOG_LIMITED(*m_log, L"AskForConfirmation busy", Level::Warning,
                       L"CSessionIncomingRemoteSupport::Received_AskForConfirmation: a question is open already, "
                       L"refused");
    if (!box) {
        SendConfirmationAnswer(kind, false);
        return true;
    }
    // The title says who asks; the main window carries the product's name already.
    std::wstring title = GetLocalizedWString(L"IDS_REMOTE_CONTROL_PELLOQUIN_TITLE");
    boost::replace_all(title, L"%1%", rdgui::PartnerText(SenderName(command), kMaxTitleNameLength));
    box->SetTitle(title);
    // The partner's question: no key meant for another window answers it, and Escape refuses.
    box->SetFocusButton(rdshared::IMessageBox::NoButton);
    box->SetCancelButton(rdshared::IMessageBox::AlternateButton);
    const std::weak_ptr<CSessionIncomingRemoteSupport> weak =
        std::static_pointer_cast<CSessionIncomingRemoteSupport>(shared_from_this());
    const std::weak_ptr<rdshared::IMessageBox> weakBox = box;
    // Not waited for here: the answer comes back over the thread this runs on.
    box->ShowModalAsync([weak, weakBox, kind](rdshared::IMessageBox::MessageBoxButton button, bool) {
        const auto self = weak.lock();
        if (!self)
            return;
        {
            std::lock_guard lock(self->m_boxLock);
            // The session closed the box at its end: that is nobody's answer.
            if (self->m_openBox == nullptr || self->m_openBox != weakBox.lock())
                return;
            self->m_openBox.reset();
        }
        if (self->getState() == StatefulSessionState::Ended)
            return;
        self->SendConfirmationAnswer(kind, button == rdshared::IMessageBox::DefaultButton);
    });
    return true;
}

void CSessionIncomingRemoteSupport::SendConfirmationAnswer(uint32_t kind, bool granted)
{
    const auto& params = GetConnectParam();
    if (granted && params) {
        // Within what the local setting allows: the partner may now see the desktop.
        params->AccessControl.setType(RCAccessControl::Custom);
        params->AccessControl.setAllowPartnerViewDesktop(RCAccessControl::Allowed);
    }
    BCommand answer(rdhelper::RSCmdAskConfirmationResponse, BCommand::ClassRemoteSupport);
    answer.SetParamU32(kParamConfirmKind, kind);
    answer.SetParamU8(kParamConfirmGranted, granted ? 1 : 0);
    if (!granted)
        answer.SetParamU32(kParamConfirmRefused, 1);
    SendCommandOnStream(answer, RSStreamType::Control);
}

void CSessionIncomingRemoteSupport::End()
{
    SocketClosed();
}

bool CSessionIncomingRemoteSupport::DestroySession()
{
    RD_LOG(Level::Verbose, L"CSessionIncomingRemoteSupport::DestroySession");
    if (getState() != StatefulSessionState::Ended)
        return CRemoteSupportSession::DestroySession();
    std::shared_ptr<rdshared::IMessageBox> box;
    {
        std::lock_guard lock(m_boxLock);
        box = std::move(m_openBox);
        m_openBox.reset();
    }
    // Outside the lock: a box may answer from its close.
    if (box)
        box->Close();
    // Shuts the modules down: a receiving module removes what it had not finished.
    RSModuleManager_Server::removeInstance(m_moduleManager->GetSessionId());
    // The handlers of the end still find the session in the registry.
    const bool destroyed = CRemoteSupportSession::DestroySession();
    if (const auto self = weak_from_this().lock())
        RemoteSupportSessionManager::getInstance()->RemoveSession(self);
    return destroyed;
}

} // namespace rdremotesupport
