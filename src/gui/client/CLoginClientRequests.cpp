// The login's requests to the network side and to the GUI processes: the connect request and its
// answer, the connection announcement through the socket's control codes, the hand-over, the
// account report and the GUI-control command.
#include "gui/client/CLoginClient.h"

#include "core/BCommand.h"
#include "core/LocalAddress.h"
#include "core/Logging.h"
#include "core/ParticipantIdentifier.h"
#include "core/TextConversion.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/client/ConnectFailureReasons.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CCurrentUserInfo.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/ClientSettingsKeys.h"
#include "session/CTimedCallback.h"
#include "session/MeetingAccessControl.h"
#include "login/LoginProtocol.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <utility>

namespace rdgui {

using rdhelper::BCommand;
namespace LogLevel = rdhelper::LogLevel;
namespace login = rdshared::login;
namespace keys = rdclientbase::ClientSettingsKeys;

namespace {

// Connect request.
constexpr uint8_t ReqPartner = 1;
constexpr uint8_t ReqRoute1 = 2;
constexpr uint8_t ReqRoute2 = 3;
constexpr uint8_t ReqRoute3 = 4;
constexpr uint8_t ReqRouteText = 5;
constexpr uint8_t ReqRoute4 = 6;
constexpr uint8_t ReqRouteWideText = 7;
constexpr uint8_t ReqConnectText = 10;
constexpr uint8_t ReqConnectionFile = 11;
constexpr uint8_t ReqMode = 13;
constexpr uint8_t ReqUserName = 14;
constexpr uint8_t ReqMeetingFlags = 16;
constexpr uint8_t ReqOrganizerAccountId = 17;
constexpr uint8_t ReqMeetingPassword = 19;
constexpr uint8_t ReqMeetingAccessControl = 20;
constexpr uint8_t ReqConnectValue = 24;
constexpr uint8_t ReqValue25 = 25;
constexpr uint8_t ReqRouteBuffer = 26;
constexpr uint8_t ReqIdentifierText = 30;
constexpr uint8_t ReqIdentifierFlags = 31;
constexpr uint8_t ReqAccountValue = 40;
constexpr uint8_t ReqAccountId = 41;
constexpr uint8_t ReqAccountName = 42;
constexpr uint8_t ReqSessionId = 252;

// Connect answer.
constexpr uint8_t AnsResult = 8;
constexpr uint8_t AnsSocketFlag = 9;
constexpr uint8_t AnsConnectText = 10;
constexpr uint8_t AnsConnectValue = 24;
constexpr uint8_t AnsValue27 = 27;
constexpr uint8_t AnsValue28 = 28;
constexpr uint8_t AnsWaitingRoomText = 32;
constexpr uint8_t AnsPartnerClientId = 36;
constexpr uint8_t AnsMeetingId = 15;

// The connection's participant ID: this side's own ID of the session.
int32_t OwnClientId()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings ? settings->GetInt(keys::kClientIdOfSession) : 0;
}

std::wstring OwnDisplayName()
{
    const auto user = rdshared::CreateCurrentUserInfo();
    if (!user)
        return {};
    const std::wstring full = user->GetFullUserName();
    return full.empty() ? user->GetUserName() : full;
}

std::wstring OwnUserName()
{
    const auto user = rdshared::CreateCurrentUserInfo();
    return user ? user->GetUserName() : std::wstring();
}

bool AccountReports(const CBListRoot& root)
{
    return (root.GetAccountFlags() & CBListRoot::kAccountFlagReports) != 0 && root.GetLoggedInAccountID() != 0;
}

} // namespace

bool CLoginClient::ConnectToPartner(const std::shared_ptr<std::wstring>& resultText)
{
    rdshared::CConnectParam& params = *m_connectParam;
    if (params.ParticipantManager)
        params.ParticipantManager->SetMyParticipantIdentifier(
            rdhelper::ParticipantIdentifier(params.SessionID, OwnClientId()));
    m_connectStarted(m_connectParam);

    const uint32_t mode = params.GetConnectionMode();
    BCommand request(IpcConnect, login::IpcClassSession);
    request.SetParamString(ReqPartner, params.PartnerText);
    request.SetParamU32(ReqRoute1, params.RouteInfo.Value1);
    request.SetParamU32(ReqRoute2, params.RouteInfo.Value2);
    request.SetParamU32(ReqRoute3, params.RouteInfo.Value3);
    request.SetParamString(ReqRouteText, rdhelper::Utf8ToWString(params.RouteInfo.Text));
    if (params.RouteInfo.Buffer && params.RouteInfo.BufferLength != 0)
        request.SetParam(ReqRouteBuffer, params.RouteInfo.Buffer.get(), static_cast<int32_t>(params.RouteInfo.BufferLength));
    request.SetParamU32(ReqRoute4, params.RouteInfo.Value4);
    request.SetParamString(ReqRouteWideText, params.RouteInfo.WideText);
    request.SetParamString(ReqConnectionFile, params.Outgoing.ConnectionFileText);
    request.SetParamU32(ReqMode, mode);
    request.SetParamString(ReqMeetingPassword, params.Outgoing.MeetingPassword);
    if (mode == rdshared::CConnectParam::ModeMeeting && params.MeetingFlagsWord != 0)
        request.SetParamU32(ReqMeetingFlags, params.MeetingFlagsWord);
    request.SetParamString(ReqConnectText, params.ThirdText);
    request.SetParamU32(ReqConnectValue, params.ConnectionValue);
    request.SetParamU32(ReqValue25, params.ConnectFinishedValue25);
    const auto root = ListRootInstance.Get();
    const bool accountSignedIn = root && AccountReports(*root);
    uint8_t accountValue = 0;
    if (accountSignedIn && mode == rdshared::CConnectParam::ModeRemoteControl)
        accountValue = static_cast<uint8_t>(root->GetAccountValue());
    request.SetParamU8(ReqAccountValue, accountValue);
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (mode == rdshared::CConnectParam::ModeRemoteControl) {
        request.SetParamString(ReqUserName, settings ? settings->GetString(L"Username") : std::wstring());
    } else {
        request.SetParamString(ReqUserName, settings ? settings->GetString(L"Meeting_UserName") : std::wstring());
        request.SetParamU32(ReqAccountId, root ? root->GetLoggedInAccountID() : 0);
        // A scheduled meeting is hosted in the name of the account that scheduled it: the network
        // side then asks the master for the meeting as its organizer.
        if (mode == rdshared::CConnectParam::ModeMeeting && params.HostsMeeting && root && root->GetLoggedInAccountID() != 0)
            request.SetParamU32(ReqOrganizerAccountId, root->GetLoggedInAccountID());
        BCommand name(0, 0);
        name.SetParamString(100, root ? root->GetAccountName() : std::wstring());
        request.SetParamBuffer(ReqAccountName, name.Serialize());
        // What this computer lets the meeting's participants do: the meeting's admin keeps it as
        // this participant's record, without which nobody may hand it the presentation.
        MeetingAccessControl::WriteLocalProfile(ReqMeetingAccessControl, request);
    }
    request.SetParamU32(ReqSessionId, params.SessionID);
    if (params.Outgoing.IdentifierFlags != 0) {
        request.SetParamString(ReqIdentifierText, params.SupportSessionID.ToString());
        request.SetParamU32(ReqIdentifierFlags, static_cast<uint32_t>(params.Outgoing.IdentifierFlags));
    }

    RD_LOG(LogLevel::Info, boost::wformat(L"CLoginClient::ConnectToPartner(): session %1%, mode %2%") %
                               params.SessionID % mode);
    // The link is not held while the answer is awaited: it may go down meanwhile.
    auto ipc = rdshared::InterProcessSharedInstance.Get();
    // A stop before the reset is seen here, one after it wakes the wait.
    m_connectFinished.Reset();
    if (IsStopped())
        return false;
    if (!ipc) {
        OnConnectFinished({}, rdclientbase::CallbackFailed, resultText);
        return false;
    }
    const std::weak_ptr<std::wstring> weakResult = resultText;
    std::exchange(ipc, nullptr)->SendCommand(
        request, login::DestinationService,
        [weak = std::weak_ptr<CLogin>(m_self), weakResult](const std::shared_ptr<BCommand>& answer, uint32_t result) {
            if (const auto self = std::static_pointer_cast<CLoginClient>(weak.lock()))
                self->OnConnectFinished(answer, result, weakResult);
        },
        0, false);
    m_connectFinished.Wait(rdhelper::CEvent::NoTimeout);
    return ConnectResultOf(resultText) == kConnectSuccess;
}

void CLoginClient::OnConnectFinished(const std::shared_ptr<BCommand>& answer, uint32_t result,
                                     const std::weak_ptr<std::wstring>& resultText)
{
    const std::shared_ptr<std::wstring> text = resultText.lock();
    std::wstring word;
    if (result == rdclientbase::CallbackFailed) {
        word = kConnectCanceled;
    } else if (result == rdclientbase::CallbackTimedOut) {
        word = kConnectTimeout;
    } else if (answer) {
        word = answer->GetParamString(AnsResult).value;
        // The login has ended: nothing of the answer is kept.
        if (text) {
            rdshared::CConnectParam& params = *m_connectParam;
            if (m_socket)
                m_socket->SetSessionOption(answer->GetParamBool(AnsSocketFlag).value ? 1 : 0);
            params.ThirdText = answer->GetParamString(AnsConnectText).value;
            params.ConnectionValue = answer->GetParamU32(AnsConnectValue).value;
            params.Outgoing.AnswerValue27 = answer->GetParamU32(AnsValue27).value;
            params.ReplyValue28 = answer->GetParamU32(AnsValue28).value;
            params.PartnerID = answer->GetParamU32(AnsPartnerClientId).value;
            // A hosted meeting learns its ID here: it is what the others join with.
            if (params.GetConnectionMode() == rdshared::CConnectParam::ModeMeeting && word == kConnectSuccess &&
                answer->HasParam(AnsMeetingId)) {
                const rdhelper::MeetingIdentifier meeting(answer->GetParamString(AnsMeetingId).value);
                if (meeting.GetNumber() > 0) {
                    params.MeetingID = meeting;
                    RD_LOG(LogLevel::Info, L"CLoginClient: in the meeting " + meeting.ToString());
                }
            }
            // A partner reached by its address makes a LAN session, in which this side's participant
            // number is its own address: the partner's desktop takes input only from a sender named
            // with its number, and this side has no ID on the LAN. Only a partner this side dialled by
            // its address is one: a routed answer may name any partner number, 77 too.
            if (word == kConnectSuccess && params.PartnerID == kLanPartnerId &&
                rdhelper::ParseIPv4(rdhelper::GetHostPart(params.PartnerText)) != 0) {
                params.DirectLAN = true;
                if (params.ParticipantManager)
                    params.ParticipantManager->SetMyParticipantIdentifier(rdhelper::ParticipantIdentifier(
                        params.SessionID, static_cast<int32_t>(rdhelper::GetLocalIPv4())));
            }
            std::lock_guard lock(m_lock);
            m_waitingRoomText = answer->GetParamString(AnsWaitingRoomText).value;
        }
    }
    std::function<void(const std::wstring&)> answered;
    if (text) {
        std::lock_guard lock(m_lock);
        *text = word;
        m_connectResult = word;
        answered = m_connectAnswered;
    }
    if (answered)
        answered(word);
    m_connectFinished.Set(rdhelper::CEvent::Signalled, true);
}

void CLoginClient::SendConnectionAnnouncement()
{
    if (!m_socket)
        return;
    const rdshared::CConnectParam& params = *m_connectParam;
    m_socket->SendControl(kControlMode, params.GetConnectionMode());
    if (params.RouteInfo.Value1 != 0)
        m_socket->SendControl(kControlRouteValue, 1);
    if (params.Window.Value() != 0)
        m_socket->SendControl(kControlParentWindow, 1);
    if (params.SpecialPartner)
        m_socket->SendControl(kControlSpecialPartner, 1);
    if (params.Outgoing.AuthenticationType == 6)
        m_socket->SendControl(kControlTokenLogin, 1);
}

void CLoginClient::SendHandOver()
{
    const auto ipc = rdshared::InterProcessSharedInstance.Get();
    if (!ipc)
        return;
    rdshared::CConnectParam& params = *m_connectParam;
    // A partner that takes part in meetings moves the session onto registered streams on both sides.
    if (params.GetConnectionMode() == rdshared::CConnectParam::ModeRemoteControl && params.PartnerInfo.Flag9)
        params.PartnerUsesRegisteredStreams = true;
    BCommand handOver(IpcHandOver, login::IpcClassSession);
    handOver.SetParamU32(252, m_socket ? m_socket->GetSessionID() : params.SessionID.load());
    handOver.SetParamU32(2, params.GetConnectionMode());
    handOver.SetParamUInt64(4, static_cast<uint64_t>(params.Window.Value()));
    handOver.SetParamU32(6, params.SessionInformation.Value6);
    handOver.SetParamU32(7, params.SessionInformation.Value7);
    handOver.SetParamU32(18, params.SessionInformation.Value18);
    handOver.SetParamU8(8, params.DirectLAN ? 1 : 0);
    handOver.SetParamU32(9, params.SessionInformation.Value9);
    handOver.SetParamU32(10, params.Flag1 ? 1 : 0);
    handOver.SetParamString(11, params.ConnectionGuid());
    handOver.SetParamString(12, params.SessionInformation.Text12);
    handOver.SetParamU8(13, params.SessionInformation.Flag13 ? 1 : 0);
    handOver.SetParamU8(14, params.PartnerInfo.Flag9 ? 1 : 0);
    handOver.SetParamU32(20, params.PartnerPlatform1);
    handOver.SetParamString(15, OwnDisplayName());
    ipc->SendCommand(handOver, login::DestinationService, {}, 0, false);
}

void CLoginClient::SendAccountReport()
{
    const auto ipc = rdshared::InterProcessSharedInstance.Get();
    if (!ipc)
        return;
    const rdshared::CConnectParam& params = *m_connectParam;
    const uint32_t mode = params.GetConnectionMode();
    const auto root = ListRootInstance.Get();
    const bool identified = params.Outgoing.IdentifierFlags != 0;
    const bool byAccount = root && AccountReports(*root) && root->GetAccountValue() != 0 &&
                           (mode == rdshared::CConnectParam::ModeRemoteControl ||
                            mode == rdshared::CConnectParam::ModeRemoteSupport);
    if (!byAccount && !identified)
        return;
    BCommand report(IpcAccountReport, login::IpcClassSession);
    report.SetParamU32(252, m_socket ? m_socket->GetSessionID() : params.SessionID.load());
    report.SetParamU32(1, root ? root->GetLoggedInAccountID() : 0);
    report.SetParamU32(2, root ? root->GetAccountValue() : 0);
    std::optional<uint32_t> kind;
    if (identified) {
        if (mode == rdshared::CConnectParam::ModeRemoteControl || mode == rdshared::CConnectParam::ModeRemoteSupport)
            kind = 11;
        else if (mode == rdshared::CConnectParam::ModeFileTransfer)
            kind = 6;
    } else if (mode == rdshared::CConnectParam::ModeRemoteSupport) {
        kind = 12;
    } else if (mode == rdshared::CConnectParam::ModeFileTransfer) {
        kind = 6;
    } else if (mode == rdshared::CConnectParam::ModeRemoteControl) {
        kind = 1;
    }
    if (kind)
        report.SetParamU32(3, *kind);
    report.SetParamString(4, params.ConnectionGuid());
    report.SetParamString(5, OwnUserName());
    report.SetParamString(7, params.PartnerSecondName.empty() ? params.PartnerName : params.PartnerSecondName);
    report.SetParamU32(6, params.PartnerID);
    report.SetParamU32(9, params.PartnerServerID);
    report.SetParamU32(8, params.ConnectionValue);
    ipc->SendCommand(report, login::DestinationService, {}, 0, false);
}

void CLoginClient::SendGuiControl()
{
    const rdshared::CConnectParam& params = *m_connectParam;
    if (const auto window = MainWindowInstance.Get())
        if (params.Window.Value() == window->GetWindowNumber())
            return;
    if (params.SendFileFlag)
        return;
    const auto ipc = rdshared::InterProcessSharedInstance.Get();
    if (!ipc)
        return;
    BCommand control(IpcGuiControl, login::IpcClassControl);
    control.SetParamU32(1, kGuiControlAction);
    ipc->SendCommand(control, login::DestinationGUI, {}, 0, false);
}

void CLoginClient::DisplayConnectErrorMessage(const std::wstring& reason, const rdshared::CConnectParam& params)
{
    {
        std::lock_guard lock(m_lock);
        m_lastStatus = ConnectFailureReasons::kStatusKey;
    }
    ConnectFailureReasons::DisplayConnectErrorMessage(reason, params);
}

} // namespace rdgui
