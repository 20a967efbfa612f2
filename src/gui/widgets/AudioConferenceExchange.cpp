#include "gui/widgets/AudioConferenceExchange.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "gui/widgets/ConferenceCommands.h"
#include "gui/widgets/ConferenceModes.h"
#include "gui/widgets/PhoneDataAcquirer.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"

namespace rdgui {

namespace {

using rdhelper::BCommand;
using rdhelper::LogLevel::Error;
namespace conf = conference;
namespace keys = rdshared::UserSettingsKeys;

// The meeting's conference information as the service takes it (class 8, type 6), and the inner
// command that carries the extended mode.
constexpr uint8_t kTypeMeetingConferenceInfo = 6;
constexpr uint8_t kClassMeetingConferenceInfo = 8;
constexpr uint8_t kParamMeetingPhoneMode = 100;
constexpr uint8_t kParamMeetingCustomText = 101;
constexpr uint8_t kParamMeetingInner = 102;
constexpr uint8_t kTypeInnerMode = 2;
constexpr uint8_t kClassInnerMode = 16;
constexpr uint8_t kParamInnerMode = 1;
constexpr uint8_t kParamPartnerParticipant = 247;

// The session's conference information as its handler received it.
constexpr uint8_t kParamInfoMode = 1;
constexpr uint8_t kParamInfoSessionNumber = 3;
constexpr uint8_t kParamInfoCustomText = 4;
constexpr uint8_t kParamInfoPartnerFlag = 5;

constexpr uint32_t kSessionOptionConference = 4;
constexpr uint32_t kConferenceModeUnset = 4;
constexpr uint32_t kServiceDestination = 1;

uint32_t ConnectionModeOf(const CServerClientBaseGUI& session)
{
    const auto& param = session.GetConnectParam();
    return param ? param->GetConnectionMode() : 0;
}

} // namespace

std::wstring BuildDialInText(const std::wstring& cost, const std::wstring& number, const std::wstring& sessionNumber)
{
    std::wstring text = number;
    if (!cost.empty())
        text += (text.empty() ? L"" : L" ") + cost;
    if (!sessionNumber.empty())
        text += (text.empty() ? L"" : L"\n") + sessionNumber;
    return text;
}

std::shared_ptr<AudioConferenceExchange> AudioConferenceExchange::Create(std::shared_ptr<RDWidgetAudioConferenceModel> model,
                                                                         std::weak_ptr<IHost> host)
{
    std::shared_ptr<AudioConferenceExchange> exchange(new AudioConferenceExchange(std::move(model), std::move(host)));
    exchange->Init(exchange);
    return exchange;
}

AudioConferenceExchange::AudioConferenceExchange(std::shared_ptr<RDWidgetAudioConferenceModel> model,
                                                 std::weak_ptr<IHost> host)
    : m_model(std::move(model)), m_host(std::move(host)),
      m_log(std::make_unique<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"AudioConference"); }))
{
}

void AudioConferenceExchange::Init(const std::shared_ptr<AudioConferenceExchange>& self)
{
    m_self = self;
    const std::weak_ptr<AudioConferenceExchange> weak = self;
    m_sessionNumber = SessionNumberAcquirer::Create([weak](bool failed, bool flag, const std::wstring& number) {
        if (const auto exchange = weak.lock())
            exchange->OnSessionNumberResult(failed, flag, number);
    });
    m_telephoneTable = TelephoneTableAcquirer::Create([weak](bool failed, bool flag, const CountryList& list) {
        if (const auto exchange = weak.lock())
            exchange->OnCountryListResult(failed, flag, list);
    });
    m_countryListConnection = m_model->ConnectCountryListChanged([weak] {
        if (const auto exchange = weak.lock())
            exchange->OnCountryListChanged();
    });
}

AudioConferenceExchange::~AudioConferenceExchange()
{
    Stop();
}

void AudioConferenceExchange::Stop()
{
    m_countryListConnection.disconnect();
}

std::vector<AudioConferenceExchange::SessionPtr> AudioConferenceExchange::Sessions() const
{
    const auto host = m_host.lock();
    return host ? host->GetConferenceSessions() : std::vector<SessionPtr>();
}

AudioConferenceExchange::SessionPtr AudioConferenceExchange::FirstSession() const
{
    const auto sessions = Sessions();
    return sessions.empty() ? nullptr : sessions.front();
}

void AudioConferenceExchange::Activate() const
{
    if (const auto host = m_host.lock())
        host->ActivateConferenceWidget(kActivateFlags);
}

// Configuration.

void AudioConferenceExchange::ApplyConferenceSettings()
{
    const auto session = FirstSession();
    if (session && session->GetConferenceValue() != static_cast<int32_t>(kConferenceModeUnset))
        ApplyConferenceFromSession(session);
    else
        ApplyConferenceFromSettings();
    UpdateConferenceSessionOption();
}

void AudioConferenceExchange::ApplyConferenceFromSession(const SessionPtr& session)
{
    if (!session)
        return;
    ApplyConferenceModeCode(session->GetConferenceValue(), session->GetConferenceSecondText());
    m_model->SetSessionNumber(session->GetConferenceFirstText());
}

void AudioConferenceExchange::ApplyConferenceFromSettings()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    const auto session = FirstSession();
    const auto manager = session ? session->GetParticipantManager() : nullptr;
    int32_t mainMode = 2;
    if (!(manager && manager->CheckSessionOptions()))
        mainMode = settings ? settings->GetInt(keys::AudioConference_MainMode) : 0;
    const int32_t phoneMode = settings ? settings->GetInt(keys::ConferenceSelection) : 0;
    const std::wstring text = settings ? settings->GetString(keys::CustomConferenceText) : std::wstring();
    SetConferenceConfiguration(mainMode, phoneMode, text);
}

void AudioConferenceExchange::ApplyConferenceModeCode(int32_t extendedMode, const std::wstring& text)
{
    int32_t mainMode = m_model->GetMainMode();
    const int32_t phoneMode = rdclientbase::ConferenceModeToPair(extendedMode, mainMode);
    SetConferenceConfiguration(mainMode, phoneMode, text);
}

void AudioConferenceExchange::UpdateConferenceSessionOption()
{
    const int32_t mode = m_model->GetExtendedMode();
    const bool flag = mode != 0 && mode != 1;
    const auto session = FirstSession();
    const auto manager = session ? session->GetParticipantManager() : nullptr;
    if (!manager)
        return;
    // The conference is a meeting switch of its own (update 245), never a bit of the session
    // options: clearing bit 4 there made every meeting pass the video-call test, so the organizer
    // was never asked whether to end the meeting for everyone.
    manager->SetMeetingSwitch(kSessionOptionConference, flag);
}

void AudioConferenceExchange::SetConferenceConfiguration(int32_t mainMode, int32_t phoneMode, const std::wstring& text)
{
    m_model->SetMainMode(mainMode, true);
    m_model->SetPhoneMode(phoneMode, true);
    m_model->SetCustomText(text);
    if (const auto session = FirstSession()) {
        session->SetConferenceValue(rdclientbase::ConferenceModeFromPair(phoneMode, mainMode));
        session->SetConferenceSecondText(text);
    }
    PublishConferenceConfiguration();
}

void AudioConferenceExchange::PublishConferenceConfiguration()
{
    const auto session = FirstSession();
    if (!session || !m_model->IsOrganizer())
        return;
    if (ConnectionModeOf(*session) == rdshared::CConnectParam::ModeMeeting)
        SendConferenceInfoToMeeting();
    else
        SendConferenceInfoToPartners();
}

void AudioConferenceExchange::SendConferenceInfoToMeeting()
{
    const auto session = FirstSession();
    const auto link = rdshared::InterProcessSharedInstance.Get();
    if (!session || !link)
        return;
    const int32_t extendedMode = m_model->GetExtendedMode();
    int32_t mainMode = 0;
    const int32_t phoneMode = rdclientbase::ConferenceModeToPair(extendedMode, mainMode);

    BCommand inner(kTypeInnerMode, kClassInnerMode);
    inner.SetParamU32(kParamInnerMode, static_cast<uint32_t>(extendedMode));
    BCommand command(kTypeMeetingConferenceInfo, kClassMeetingConferenceInfo);
    command.SetParamU32(BCommand::ParamSessionId, session->GetSessionID());
    command.SetParamU32(kParamMeetingPhoneMode, static_cast<uint32_t>(phoneMode));
    const auto bytes = rdhelper::BCommandToByteArrayTuple(inner);
    command.SetParam(kParamMeetingInner, bytes.data.get(), static_cast<int32_t>(bytes.length));
    if (extendedMode == 3)
        command.SetParamString(kParamMeetingCustomText, m_model->GetCustomText());
    link->SendCommand(command, kServiceDestination, {}, 0, false);
}

void AudioConferenceExchange::SendConferenceInfoToPartners()
{
    const int32_t extendedMode = m_model->GetExtendedMode();
    int32_t mainMode = 0;
    const int32_t phoneMode = rdclientbase::ConferenceModeToPair(extendedMode, mainMode);
    BCommand command = conf::MakeTelephoneConferenceCommand();
    command.SetParamU32(conf::kParamPhoneMode, static_cast<uint32_t>(phoneMode));
    command.SetParamU32(conf::kParamMainMode, static_cast<uint32_t>(mainMode));
    if (extendedMode == 3)
        command.SetParamString(conf::kParamCustomText, m_model->GetCustomText());
    for (const auto& session : Sessions()) {
        const auto manager = session->GetParticipantManager();
        if (!manager)
            continue;
        const auto partner = manager->FindFirstParticipantWithFlag();
        if (partner == rdhelper::ParticipantIdentifier())
            continue;
        const auto& socket = session->GetSocket();
        if (!socket)
            continue;
        BCommand copy = command;
        const auto id = partner.ToBuffer();
        copy.SetParam(kParamPartnerParticipant, id.data.get(), static_cast<int32_t>(id.length));
        socket->Send(copy, rdshared::CPseudoSocket::SendClassSession, 1, {}, 0);
    }
}

void AudioConferenceExchange::ChangeConferenceConfiguration(int32_t mainMode, int32_t phoneMode, const std::wstring& text)
{
    const int32_t oldMain = m_model->GetMainMode();
    const int32_t oldPhone = m_model->GetPhoneMode();
    const std::wstring oldText = m_model->GetCustomText();
    if (mainMode == oldMain && phoneMode == oldPhone && text == oldText) {
        AcquireCountryListIfNeeded();
        return;
    }
    if (m_model->HasSeveralParticipants() && m_model->IsOrganizer()) {
        const auto host = m_host.lock();
        if (!host || !host->ConfirmConferenceModeChange()) {
            AcquireCountryListIfNeeded();
            return;
        }
    }
    if (const auto settings = rdshared::UserSettingsInstance.Get()) {
        if (mainMode != oldMain)
            settings->SetValue(keys::AudioConference_MainMode, mainMode, false, rdhelper::ChangedByUser);
        if (phoneMode != oldPhone)
            settings->SetValue(keys::ConferenceSelection, phoneMode, false, rdhelper::ChangedByUser);
        if (text != oldText)
            settings->SetValue(keys::CustomConferenceText, text, false, rdhelper::ChangedByUser);
    }
    SetConferenceConfiguration(mainMode, phoneMode, text);
    AcquireCountryListIfNeeded();
}

void AudioConferenceExchange::ApplyExtendedMode(int32_t mode)
{
    const int32_t old = m_model->GetExtendedMode();
    m_model->SetExtendedMode(mode, false);
    if (const auto session = FirstSession())
        session->SetConferenceValue(mode);
    if (m_model->GetExtendedMode() != old)
        Activate();
}

void AudioConferenceExchange::ApplyCustomText(const std::wstring& text)
{
    const bool changed = text != m_model->GetCustomText();
    m_model->SetCustomText(text);
    if (const auto session = FirstSession())
        session->SetConferenceSecondText(text);
    if (changed)
        Activate();
}

// From meetings and partners.

void AudioConferenceExchange::ReceivedConferenceInfo(const BCommand& command)
{
    // The conference information is a meeting's. Any other session has it only from its partner,
    // who must not set the configuration past the organizer check of the partner commands.
    const auto session = FirstSession();
    if (!session || ConnectionModeOf(*session) != rdshared::CConnectParam::ModeMeeting) {
        RD_LOG_LIMITED(*m_log, L"conference information outside a meeting", Error,
                       L"AudioConferenceExchange::ReceivedConferenceInfo: refused on a session that is no meeting");
        return;
    }
    const auto flag = command.GetParamU8(kParamInfoPartnerFlag);
    m_model->SetPartnerFlag(flag.length && flag.value != 0);
    int32_t mode = m_model->GetExtendedMode();
    if (const auto value = command.GetParamU32(kParamInfoMode); value.length && value.value <= 3 &&
                                                                 static_cast<int32_t>(value.value) != mode) {
        ApplyExtendedMode(static_cast<int32_t>(value.value));
        mode = static_cast<int32_t>(value.value);
    }
    if (mode == 3 && command.HasParam(kParamInfoCustomText)) {
        const std::wstring text = command.GetParamString(kParamInfoCustomText).value;
        if (text != m_model->GetCustomText())
            ApplyCustomText(text);
    }
    if (mode == 2 && command.HasParam(kParamInfoSessionNumber)) {
        const std::wstring number = command.GetParamString(kParamInfoSessionNumber).value;
        if (number != m_model->GetSessionNumber()) {
            m_model->SetSessionNumber(number);
            SessionNumberAcquirer::SendSessionNumber(number);
        }
    }
    AcquireCountryListIfNeeded();
    Activate();
}

bool AudioConferenceExchange::IsFromOrganizer(const BCommand& command, CServerClientBaseGUI& session)
{
    switch (ConnectionModeOf(session)) {
    case rdshared::CConnectParam::ModeMeeting:
        return false;
    case rdshared::CConnectParam::ModeRemoteControl:
        // The partner of an incoming session is the controlling side.
        return session.GetSessionSide() == 1;
    default: {
        const auto manager = session.GetParticipantManager();
        return manager && manager->IsOrganizer(command.GetParticipantId());
    }
    }
}

bool AudioConferenceExchange::ReceivedPartnerConferenceCommand(const BCommand& command, const SessionPtr& session)
{
    if (!session)
        return false;
    if (ConnectionModeOf(*session) == rdshared::CConnectParam::ModeMeeting) {
        RD_LOG_LIMITED(*m_log, L"conference command in meeting", Error,
                       L"AudioConferenceExchange::ReceivedPartnerConferenceCommand: refused in a meeting, which takes "
                       L"its conference data from the meeting information");
        return false;
    }
    const auto read = conf::ReadPartnerConferenceCommand(command);
    const bool configures = read.phoneMode || read.mainMode || read.customText || read.sessionNumber;
    if (configures && !IsFromOrganizer(command, *session)) {
        RD_LOG_LIMITED(*m_log, L"conference command not from organizer", Error,
                       L"AudioConferenceExchange::ReceivedPartnerConferenceCommand: refused, the sender is not the "
                       L"conference's organizer");
        return false;
    }
    if (read.asksSessionNumber)
        AcquireSessionNumber(false);
    if (read.asksCountryTable)
        AcquireTelephoneTable(false);
    const int32_t mode = rdclientbase::ConferenceModeFromPair(static_cast<int32_t>(read.phoneMode.value_or(3)),
                                                              static_cast<int32_t>(read.mainMode.value_or(0)));
    if (mode >= 1 && mode <= 3)
        ApplyExtendedMode(mode);
    if (read.customText && mode == 3 && *read.customText != m_model->GetCustomText())
        ApplyCustomText(*read.customText);
    if (read.sessionNumber && mode == 2 && *read.sessionNumber != m_model->GetSessionNumber()) {
        m_model->SetSessionNumber(*read.sessionNumber);
        SessionNumberAcquirer::SendSessionNumber(*read.sessionNumber);
    }
    Activate();
    return true;
}

// Results of the controlling session.

void AudioConferenceExchange::OnCountryListError()
{
    if (m_telephoneTable->IsBusy()) {
        if (const auto host = m_host.lock())
            host->CountryListNotAvailable();
    }
    m_telephoneTable->ClearBusy();
}

void AudioConferenceExchange::OnSessionNumberError()
{
    if (const auto host = m_host.lock())
        host->SessionNumberNotAvailable();
    m_sessionNumber->ClearBusy();
    m_model->NotifySessionNumberWaiters();
}

void AudioConferenceExchange::OnSessionNumberReceived(const std::wstring& number)
{
    // The answer ends the request, so its time-out does not report it as failed.
    m_sessionNumber->ClearBusy();
    m_model->SetSessionNumber(number);
}

void AudioConferenceExchange::OnCountryListReceived(const CountryList& list)
{
    if (!m_telephoneTable->IsBusy())
        return;
    m_model->SetCountryList(list);
    m_telephoneTable->ClearBusy();
}

void AudioConferenceExchange::OnCustomTextReceived(const std::wstring& text)
{
    ApplyCustomText(text);
}

void AudioConferenceExchange::OnExtendedModeReceived(int32_t mode)
{
    ApplyExtendedMode(mode);
    if (mode == 2)
        AcquireTelephoneTable(true);
}

// Dial-in data.

void AudioConferenceExchange::AcquireCountryListIfNeeded()
{
    const auto host = m_host.lock();
    if (host && host->GetConferenceSide() != 0 && m_model->GetExtendedMode() == 2)
        AcquireTelephoneTable(true);
}

void AudioConferenceExchange::AcquireTelephoneTable(bool flag)
{
    if (m_model->IsCountryListFresh())
        TelephoneTableAcquirer::SendTelephoneTable(m_model->GetCountryList());
    else
        m_telephoneTable->Acquire(FirstSession(), flag);
}

void AudioConferenceExchange::AcquireSessionNumber(bool flag)
{
    if (m_model->HasSessionNumber())
        SessionNumberAcquirer::SendSessionNumber(m_model->GetSessionNumber());
    else
        m_sessionNumber->Acquire(FirstSession(), flag);
}

void AudioConferenceExchange::RefreshPhoneConference()
{
    if (m_model->GetExtendedMode() != 2)
        return;
    if (!m_model->IsCountryListFresh())
        AcquireTelephoneTable(true);
    if (m_model->IsCountryListFresh()) {
        OnCountryListChanged();
        if (m_model->HasSessionNumber())
            if (const auto host = m_host.lock())
                host->DisplaySessionNumber();
    }
}

void AudioConferenceExchange::OnCountryListChanged()
{
    if (!CMainThreadCall::IsMainThread()) {
        const std::weak_ptr<AudioConferenceExchange> weak = m_self;
        CMainThreadCall::Post([weak] {
            if (const auto exchange = weak.lock())
                exchange->OnCountryListChanged();
        });
        return;
    }
    const auto host = m_host.lock();
    const auto list = m_model->GetCountryList();
    if (!host || list.empty())
        return;
    host->DisplayCountryNames(list);
    host->SynchronizeAudioDevices();
}

std::wstring AudioConferenceExchange::GetConferenceDisplayText() const
{
    switch (m_model->GetExtendedMode()) {
    case 3:
        return m_model->GetCustomText();
    case 2:
        return BuildDialInText(m_model->GetPhoneCost(), m_model->GetPhoneNumber(), m_model->GetSessionNumber());
    default:
        return std::wstring();
    }
}

std::wstring AudioConferenceExchange::WaitForConferenceDisplayText()
{
    if (m_model->GetExtendedMode() == 2 && !m_model->HasSessionNumber()) {
        AcquireSessionNumber(true);
        // Until the number arrives or the request has ended (answered, failed or timed out).
        const auto acquirer = m_sessionNumber;
        m_model->WaitUntilSessionNumber((PhoneDataAcquirerBase::kRequestTimeoutSeconds + 1) * 1000,
                                        [acquirer] { return !acquirer->IsBusy(); });
    }
    return GetConferenceDisplayText();
}

bool AudioConferenceExchange::GetWidgetFlagB() const
{
    return m_model->GetWidgetFlagB();
}

void AudioConferenceExchange::SendWidgetFlagB()
{
    BCommand command = conf::MakeAudioStateCommand(m_model->GetWidgetFlagB());
    for (const auto& session : Sessions())
        if (const auto& socket = session->GetSocket()) {
            BCommand copy = command;
            socket->Send(copy, rdshared::CPseudoSocket::SendClassSession, 1, {}, 0);
        }
}

// The acquirers' results.

void AudioConferenceExchange::OnSessionNumberResult(bool failed, bool flag, const std::wstring& number)
{
    if (failed && flag) {
        if (const auto host = m_host.lock())
            host->SessionNumberNotAvailable();
        m_model->NotifySessionNumberWaiters();
        return;
    }
    m_model->SetSessionNumber(number);
}

void AudioConferenceExchange::OnCountryListResult(bool failed, bool flag, const CountryList& list)
{
    m_model->SetCountryList(list);
    if (!(failed && flag))
        return;
    const auto host = m_host.lock();
    if (!host)
        return;
    CMainThreadCall::RunOrPost([host] { host->CountryListNotAvailable(); });
}

} // namespace rdgui
