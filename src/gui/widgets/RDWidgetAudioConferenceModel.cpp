/*
 * Holds the state of the audio-conference widget and tells listeners of changes through signals.
 * Setters write under the recursive m_lock and, where they signal, do so after releasing it, so
 * slots can call back into the model. The model listens to itself: a new index recomputes the
 * dial-in number, a new text or mode recomputes the conference text, and a mode change also
 * updates the voice flag. The hub's right changes enter through HandleEvent and drive the
 * microphone. The session is held weakly and locked for each use. Session-number waiters and the
 * voice flag have small locks of their own.
 */
#include "gui/widgets/RDWidgetAudioConferenceModel.h"

#include "core/ParticipantIdentifier.h"
#include "core/RunTimeClock.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/widgets/ConferenceModes.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CServerClientBase.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <chrono>

namespace rdgui {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr uint32_t kVoiceStreamKind = 3;
constexpr uint32_t kVoiceRightBit = 4;
constexpr uint32_t kFreshSeconds = 86400;

uint32_t NowSeconds()
{
    return static_cast<uint32_t>(rdhelper::GetMonotonicSeconds());
}

bool LanOnly()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    // Missing settings count as no restriction.
    return settings && settings->GetBool(rdclientbase::ClientSettingsKeys::kLanOnly);
}

uint32_t ConnectionModeOf(const rdshared::CServerClientBase& session)
{
    const auto& param = session.GetConnectParam();
    // A session without connection parameters reads as mode 0.
    return param ? param->GetConnectionMode() : 0;
}

} // namespace

std::shared_ptr<RDWidgetAudioConferenceModel> RDWidgetAudioConferenceModel::Create()
{
    std::shared_ptr<RDWidgetAudioConferenceModel> model(new RDWidgetAudioConferenceModel());
    model->m_self = model;
    // Registration needs the shared pointer, which does not exist yet while the constructor runs.
    model->RegisterEvents(model);
    return model;
}

std::map<std::wstring, std::wstring> RDWidgetAudioConferenceModel::CountryNames()
{
    static const std::pair<const wchar_t*, const wchar_t*> kNames[] = {
        {L"43", L"IDS_COUNTRY_NAME_AUSTRIA_CODE43"},    {L"32", L"IDS_COUNTRY_NAME_BELGIUM_CODE32"},
        {L"33", L"IDS_COUNTRY_NAME_FRANCE_CODE33"},     {L"49", L"IDS_COUNTRY_NAME_GERMANY_CODE49"},
        {L"31", L"IDS_COUNTRY_NAME_NETHERLANDS_CODE31"}, {L"353", L"IDS_COUNTRY_NAME_IRELAND_CODE353"},
        {L"39", L"IDS_COUNTRY_NAME_ITALY_CODE39"},      {L"48", L"IDS_COUNTRY_NAME_POLAND_CODE48"},
        {L"99", L"IDS_COUNTRY_NAME_SKYPEOUT_CODE99"},   {L"34", L"IDS_COUNTRY_NAME_SPAIN_CODE34"},
        {L"46", L"IDS_COUNTRY_NAME_SWEDEN_CODE46"},     {L"41", L"IDS_COUNTRY_NAME_SWITZERLAND_CODE41"},
        {L"44", L"IDS_COUNTRY_NAME_UK_CODE44"},         {L"1", L"IDS_COUNTRY_NAME_US_CODE1"},
        {L"-2", L"IDS_COUNTRY_NAME_OTHER_CODE_OTHER"},
    };
    // The texts are looked up once, while the map is built, and not again for each country shown.
    std::map<std::wstring, std::wstring> names;
    for (const auto& [code, key] : kNames)
        names.emplace(code, GetLocalizedWString(key));
    return names;
}

RDWidgetAudioConferenceModel::RDWidgetAudioConferenceModel()
{
    m_countryNames = CountryNames();
    ConnectSelf();
}

RDWidgetAudioConferenceModel::~RDWidgetAudioConferenceModel()
{
    DisconnectAll();
}

void RDWidgetAudioConferenceModel::RegisterEvents(const std::shared_ptr<RDWidgetAudioConferenceModel>& self)
{
    const auto& hub = Hub();
    // Without a hub the model still works, but hears nothing of right changes.
    if (!hub)
        return;
    for (const auto type : {rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, rdshared::EVENT_MEETING_MODIFY_GENERAL_RIGHT})
        if (!hub->IsEventRegistered(type, self))
            hub->RegisterEvent(type, self);
}

void RDWidgetAudioConferenceModel::ConnectSelf()
{
    // The model's own slots run through a raw pointer: they are cut by DisconnectAll, which the
    // destructor calls first.
    m_selectedIndexChanged.connect([this] { UpdateDialInNumber(); });
    m_customTextChanged.connect([this] { UpdateConferenceText(); });
    m_modeChanged.connect([this] { UpdateConferenceText(); });
    m_modeChanged.connect([this] { UpdateVoiceModeFlag(); });
}

void RDWidgetAudioConferenceModel::DisconnectAll()
{
    if (const auto& hub = Hub()) {
        // Unregistered by raw pointer, because in the destructor no shared pointer to the model
        // can be had any more.
        hub->TryUnregisterEvent(rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, this);
        hub->TryUnregisterEvent(rdshared::EVENT_MEETING_MODIFY_GENERAL_RIGHT, this);
    }
    for (Signal* signal : {&m_organizerChanged, &m_sessionNumberChanged, &m_countryListChanged, &m_phoneNumberChanged,
                           &m_phoneCostChanged, &m_selectedIndexChanged, &m_customTextChanged, &m_conferenceTextChanged,
                           &m_modeChanged})
        signal->disconnect_all_slots();
    // These three carry an argument, so their types differ and they cannot join the list of plain
    // signals above.
    m_microphoneStateChanged.disconnect_all_slots();
    m_speakerStateChanged.disconnect_all_slots();
    m_voiceModeChanged.disconnect_all_slots();
}

// Defines one Connect method for each signal without an argument; the three that pass a value are
// written out below.
#define RD_CONNECT(Name, member)                                                                     \
    RDWidgetAudioConferenceModel::Connection RDWidgetAudioConferenceModel::Connect##Name(const Slot& slot) \
    {                                                                                                \
        return member.connect(slot);                                                                 \
    }
RD_CONNECT(OrganizerChanged, m_organizerChanged)
RD_CONNECT(SessionNumberChanged, m_sessionNumberChanged)
RD_CONNECT(CountryListChanged, m_countryListChanged)
RD_CONNECT(PhoneNumberChanged, m_phoneNumberChanged)
RD_CONNECT(PhoneCostChanged, m_phoneCostChanged)
RD_CONNECT(SelectedIndexChanged, m_selectedIndexChanged)
RD_CONNECT(CustomTextChanged, m_customTextChanged)
RD_CONNECT(ConferenceTextChanged, m_conferenceTextChanged)
RD_CONNECT(ModeChanged, m_modeChanged)
#undef RD_CONNECT

RDWidgetAudioConferenceModel::Connection RDWidgetAudioConferenceModel::ConnectMicrophoneStateChanged(const StateSlot& slot)
{
    return m_microphoneStateChanged.connect(slot);
}

RDWidgetAudioConferenceModel::Connection RDWidgetAudioConferenceModel::ConnectSpeakerStateChanged(const StateSlot& slot)
{
    return m_speakerStateChanged.connect(slot);
}

RDWidgetAudioConferenceModel::Connection RDWidgetAudioConferenceModel::ConnectVoiceModeChanged(const VoiceModeSlot& slot)
{
    auto connection = m_voiceModeChanged.connect(slot);
    // Brings the remembered flag up to date. Slots, the new one included, are called only if it
    // was out of date, so a caller that needs the present state must read the mode itself.
    UpdateVoiceModeFlag();
    return connection;
}

// Session and roles.

void RDWidgetAudioConferenceModel::SetSession(const std::shared_ptr<rdshared::CServerClientBase>& session)
{
    {
        Lock lock(m_lock);
        m_session = session;
    }
    // Whether the user is the organizer depends on the session, so listeners must ask again. It
    // fires even when the same session is set twice.
    m_organizerChanged();
}

std::weak_ptr<rdshared::CServerClientBase> RDWidgetAudioConferenceModel::GetSession() const
{
    Lock lock(m_lock);
    return m_session;
}

std::shared_ptr<rdshared::CServerClientBase> RDWidgetAudioConferenceModel::LockSession() const
{
    Lock lock(m_lock);
    return m_session.lock();
}

bool RDWidgetAudioConferenceModel::IsOrganizer() const
{
    Lock lock(m_lock);
    return IsOrganizerLocked();
}

// The caller must hold m_lock, since m_session is read here directly.
bool RDWidgetAudioConferenceModel::IsOrganizerLocked() const
{
    const auto session = m_session.lock();
    // With no session the user counts as organizer and can configure the conference beforehand.
    if (!session)
        return true;
    // In remote control the side decides: side 2, the controlling one, is the organizer. In other
    // modes the participant manager decides, and a missing manager counts as yes.
    if (ConnectionModeOf(*session) == rdshared::CConnectParam::ModeRemoteControl)
        return session->GetSessionSide() == 2;
    const auto manager = session->GetParticipantManager();
    return !manager || manager->AmIOrganizer();
}

bool RDWidgetAudioConferenceModel::HasSeveralParticipants() const
{
    const auto session = LockSession();
    if (!session || ConnectionModeOf(*session) != rdshared::CConnectParam::ModeMeeting)
        return false;
    const auto manager = session->GetParticipantManager();
    return manager && manager->GetParticipantCount() > 1;
}

void RDWidgetAudioConferenceModel::SetPartnerFlag(bool value)
{
    // The exchange returns the old value, so a repeated value fires nothing, and of two threads
    // setting the same new value only one signals.
    if (m_partnerFlag.exchange(value) != value)
        m_organizerChanged();
}

// Dial-in data.

void RDWidgetAudioConferenceModel::SetSessionNumber(const std::wstring& number)
{
    {
        Lock lock(m_lock);
        m_sessionNumber = number;
        // The order is m_lock, then m_flagLock. Code that holds m_flagLock must not ask for
        // m_lock, or the two could block each other.
        std::lock_guard<std::mutex> flagLock(m_flagLock);
        // An empty number withdraws the earlier one; waiters are woken for it too and must look at
        // the flag.
        m_hasSessionNumber = !number.empty();
        m_sessionNumberArrived.notify_all();
    }
    m_sessionNumberChanged();
}

std::wstring RDWidgetAudioConferenceModel::GetSessionNumber() const
{
    Lock lock(m_lock);
    return m_sessionNumber;
}

bool RDWidgetAudioConferenceModel::HasSessionNumber() const
{
    std::lock_guard<std::mutex> flagLock(m_flagLock);
    return m_hasSessionNumber;
}

// Waits for the next wake-up, not for a number: one that is already there does not end the wait,
// and true says only that a wake-up came before the time ran out. WaitUntilSessionNumber tests the
// number itself.
bool RDWidgetAudioConferenceModel::WaitForSessionNumber(uint32_t milliseconds)
{
    std::unique_lock<std::mutex> flagLock(m_flagLock);
    return m_sessionNumberArrived.wait_for(flagLock, std::chrono::microseconds(uint64_t(milliseconds) * 1000)) ==
           std::cv_status::no_timeout;
}

bool RDWidgetAudioConferenceModel::WaitUntilSessionNumber(uint32_t milliseconds, const std::function<bool()>& stop)
{
    std::unique_lock<std::mutex> flagLock(m_flagLock);
    // The condition is tested before the first wait, so a number already present returns at once.
    // `stop` runs with m_flagLock held: it must not take m_lock or call HasSessionNumber, which
    // would lock the same plain mutex again.
    m_sessionNumberArrived.wait_for(flagLock, std::chrono::milliseconds(milliseconds),
                                    [&] { return m_hasSessionNumber || (stop && stop()); });
    return m_hasSessionNumber;
}

// For a change in what a waiter's `stop` looks at: make the change first, then call this. Taking
// the lock ensures that a waiter is either already waiting or has yet to test its condition, so
// the wake-up is not lost between the two.
void RDWidgetAudioConferenceModel::NotifySessionNumberWaiters()
{
    std::lock_guard<std::mutex> flagLock(m_flagLock);
    m_sessionNumberArrived.notify_all();
}

void RDWidgetAudioConferenceModel::SetCountryList(const CountryList& list)
{
    {
        Lock lock(m_lock);
        m_countryList = list;
        // Stamped under the same lock as the list, so that a reader cannot pair a new list with an
        // old time.
        m_countryListTime = NowSeconds();
    }
    m_countryListChanged();
    // The selected index stays as it was but may now mean another country, so number and cost are
    // worked out again.
    UpdateDialInNumber();
}

RDWidgetAudioConferenceModel::CountryList RDWidgetAudioConferenceModel::GetCountryList() const
{
    Lock lock(m_lock);
    return m_countryList;
}

bool RDWidgetAudioConferenceModel::IsCountryListFresh() const
{
    Lock lock(m_lock);
    // An empty list is never fresh, even if it was stored a moment ago.
    if (m_countryList.empty() || m_countryListTime == 0)
        return false;
    const uint32_t now = NowSeconds();
    // The first test keeps the unsigned subtraction from wrapping. An age of 86400 seconds still
    // counts as fresh, 86401 does not.
    return now >= m_countryListTime && now - m_countryListTime < kFreshSeconds + 1;
}

void RDWidgetAudioConferenceModel::SetSelectedIndex(int32_t index)
{
    {
        Lock lock(m_lock);
        // Stored without a range check, as the list may come later; UpdateDialInNumber limits it
        // when it is used.
        m_selectedIndex = index;
    }
    m_selectedIndexChanged();
}

int32_t RDWidgetAudioConferenceModel::GetSelectedIndex() const
{
    Lock lock(m_lock);
    return m_selectedIndex;
}

void RDWidgetAudioConferenceModel::SetPhoneNumber(const std::wstring& number)
{
    {
        Lock lock(m_lock);
        m_phoneNumber = number;
    }
    m_phoneNumberChanged();
}

std::wstring RDWidgetAudioConferenceModel::GetPhoneNumber() const
{
    Lock lock(m_lock);
    return m_phoneNumber;
}

void RDWidgetAudioConferenceModel::SetPhoneCost(const std::wstring& cost)
{
    {
        Lock lock(m_lock);
        m_phoneCost = cost;
    }
    m_phoneCostChanged();
}

std::wstring RDWidgetAudioConferenceModel::GetPhoneCost() const
{
    Lock lock(m_lock);
    return m_phoneCost;
}

std::wstring RDWidgetAudioConferenceModel::GetCountryDisplayName(const rdhelper::CountryPhoneData& record) const
{
    Lock lock(m_lock);
    const auto found = m_countryNames.find(countryfield::CodeText(record));
    // The localized name is found by the country code; a code without an entry shows the name the
    // record brings.
    return found != m_countryNames.end() ? found->second : countryfield::Name(record);
}

void RDWidgetAudioConferenceModel::SetCustomText(const std::wstring& text)
{
    {
        Lock lock(m_lock);
        m_customText = text;
    }
    m_customTextChanged();
}

std::wstring RDWidgetAudioConferenceModel::GetCustomText() const
{
    Lock lock(m_lock);
    return m_customText;
}

std::wstring RDWidgetAudioConferenceModel::GetConferenceText() const
{
    Lock lock(m_lock);
    return m_conferenceText;
}

void RDWidgetAudioConferenceModel::UpdateDialInNumber()
{
    // Works on copies taken under one lock, so list and index belong together and the setters
    // below can signal with the lock released.
    CountryList list;
    int32_t selected;
    {
        Lock lock(m_lock);
        list = m_countryList;
        selected = m_selectedIndex;
    }
    // Signed, so that an empty list gives -1 rather than a huge index.
    const int64_t last = static_cast<int64_t>(list.size()) - 1;
    // An index past the end falls back to the last country: 12 selected of 5 gives 4. An empty
    // list or a negative selection stays below 0 and clears both texts.
    const int64_t index = std::min<int64_t>(selected, last);
    if (index < 0) {
        SetPhoneCost(L"");
        SetPhoneNumber(L"");
        return;
    }
    const auto& record = list[static_cast<std::size_t>(index)];
    SetPhoneNumber(countryfield::PhoneNumber(record));
    SetPhoneCost(L"(" + countryfield::Cost(record) + L")");

    const auto session = LockSession();
    const auto manager = session ? session->GetParticipantManager() : nullptr;
    // Number and cost are shown in every role, but only a presenter or organizer has the country
    // remembered as the last one used.
    if (!manager || !(manager->AmIPresenter() || manager->AmIOrganizer()))
        return;
    if (const auto settings = rdshared::UserSettingsInstance.Get())
        settings->SetValue(rdshared::UserSettingsKeys::Last_Tel_Conf_Country, countryfield::Code(record), false,
                           rdhelper::ChangedByLogic);
}

void RDWidgetAudioConferenceModel::UpdateConferenceText()
{
    std::wstring text;
    const int32_t mode = GetExtendedMode();
    // Custom text shows the organizer's words, and mode 0 a notice that depends on the role. Other
    // modes leave the text empty, which also removes the text of an earlier mode.
    if (mode == 3)
        text = GetCustomText();
    else if (mode == 0)
        text = GetLocalizedWString(IsOrganizer() ? L"IDS_CONFERENCE_NOCALLSELECTED"
                                                 : L"IDS_CONFERENCE_NO_CONFERENCE_AVAILABLE");
    {
        Lock lock(m_lock);
        m_conferenceText = text;
    }
    m_conferenceTextChanged();
}

void RDWidgetAudioConferenceModel::UpdateVoiceModeFlag()
{
    const bool value = GetExtendedMode() == 1;
    bool changed;
    {
        std::lock_guard<std::mutex> lock(m_voiceModeLock);
        // Compare and store happen under one lock, so two calls that find the same new value
        // signal once between them.
        changed = value != m_voiceModeFlag;
        m_voiceModeFlag = value;
    }
    // Outside the lock: a slot may change the mode again.
    if (changed)
        m_voiceModeChanged(value);
}

// Modes.

void RDWidgetAudioConferenceModel::SetExtendedMode(int32_t mode, bool keepExtended)
{
    {
        Lock lock(m_lock);
        int32_t working = m_extendedMode;
        if (!keepExtended) {
            // HasVoiceRight takes m_lock again through LockSession, which works only because the
            // mutex is recursive.
            working = mode != 4 ? mode : (HasVoiceRight() ? 1 : 0);
            m_extendedMode = working;
        }
        // Gives the pair for the kept or new extended mode; the switch below then puts the
        // requested mode over it. With extended mode 3 kept and mode 1 requested, this gives phone
        // 2 and main 1, and the switch turns main into 2 and leaves phone at 2.
        m_phoneMode = rdclientbase::ConferenceModeToPair(working, m_mainMode);
        switch (mode) {
        case 0:
            m_phoneMode = 0;
            m_mainMode = 0;
            break;
        case 1:
            m_mainMode = 2;
            break;
        case 2:
            m_phoneMode = 1;
            m_mainMode = 1;
            break;
        case 3:
            m_phoneMode = 2;
            m_mainMode = 1;
            break;
        case 4:
            m_phoneMode = 3;
            m_mainMode = 1;
            break;
        default:
            break;
        }
    }
    m_modeChanged();
}

int32_t RDWidgetAudioConferenceModel::GetExtendedMode() const
{
    int32_t mode;
    {
        Lock lock(m_lock);
        mode = m_extendedMode;
    }
    // The restriction is applied on reading. The stored mode stays 2, so the dial-in comes back
    // once the setting is off.
    return mode == 2 && LanOnly() ? 0 : mode;
}

void RDWidgetAudioConferenceModel::SetMainMode(int32_t value, bool notify)
{
    {
        Lock lock(m_lock);
        m_mainMode = value;
        // The extended mode follows from the pair at once, even without a signal. To change both
        // halves with one signal, pass false for the first: main 1 silently, then phone 1 with
        // notice, ends in extended mode 2.
        m_extendedMode = rdclientbase::ConferenceModeFromPair(m_phoneMode, value);
    }
    if (notify)
        m_modeChanged();
}

int32_t RDWidgetAudioConferenceModel::GetMainMode() const
{
    Lock lock(m_lock);
    return m_mainMode;
}

void RDWidgetAudioConferenceModel::SetPhoneMode(int32_t value, bool notify)
{
    {
        Lock lock(m_lock);
        m_phoneMode = value;
        m_extendedMode = rdclientbase::ConferenceModeFromPair(value, m_mainMode);
    }
    if (notify)
        m_modeChanged();
}

int32_t RDWidgetAudioConferenceModel::GetPhoneMode() const
{
    int32_t mode;
    {
        Lock lock(m_lock);
        mode = m_phoneMode;
    }
    // The counterpart of GetExtendedMode: phone mode 1 is the dial-in, so it is masked under the
    // same setting.
    return mode == 1 && LanOnly() ? 0 : mode;
}

// Audio.

void RDWidgetAudioConferenceModel::SetMicrophoneState(AudioState state)
{
    AudioState previous;
    {
        Lock lock(m_lock);
        // Setting the same state again is silent, so slots run for real changes only.
        if (state == m_microphoneState)
            return;
        previous = m_microphoneState;
        m_microphoneState = state;
    }
    // Slots get the state before the change; they read the new one from the model.
    m_microphoneStateChanged(std::any(previous));
}

RDWidgetAudioConferenceModel::AudioState RDWidgetAudioConferenceModel::GetMicrophoneState() const
{
    Lock lock(m_lock);
    return m_microphoneState;
}

void RDWidgetAudioConferenceModel::SetSpeakerState(AudioState state)
{
    AudioState previous;
    {
        Lock lock(m_lock);
        if (state == m_speakerState)
            return;
        previous = m_speakerState;
        m_speakerState = state;
    }
    // As with the microphone, the slots get the earlier state.
    m_speakerStateChanged(std::any(previous));
}

RDWidgetAudioConferenceModel::AudioState RDWidgetAudioConferenceModel::GetSpeakerState() const
{
    Lock lock(m_lock);
    return m_speakerState;
}

void RDWidgetAudioConferenceModel::SetVoiceRight(bool value)
{
    Lock lock(m_lock);
    // Stored without a signal. HandleEvent compares against this value, so it decides whether the
    // next right event counts as a change.
    m_voiceRight = value;
}

bool RDWidgetAudioConferenceModel::GetVoiceRight() const
{
    Lock lock(m_lock);
    return m_voiceRight;
}

void RDWidgetAudioConferenceModel::SetRestoreMicrophone(bool value)
{
    Lock lock(m_lock);
    // A one-time request: HandleEvent switches the microphone on at the next gain of the voice
    // right and clears the mark.
    m_restoreMicrophone = value;
}

bool RDWidgetAudioConferenceModel::HasVoiceRight() const
{
    const auto session = LockSession();
    const auto manager = session ? session->GetParticipantManager() : nullptr;
    // Asks the participant manager for the present right, where GetVoiceRight returns the
    // remembered one. Without a session or manager the answer is no.
    return manager && (manager->GetRights(manager->GetMyParticipantIdentifier(), kVoiceStreamKind) & kVoiceRightBit);
}

void RDWidgetAudioConferenceModel::SetWidgetFlagA(bool value)
{
    Lock lock(m_lock);
    m_widgetFlagA = value;
}

bool RDWidgetAudioConferenceModel::GetWidgetFlagA() const
{
    Lock lock(m_lock);
    return m_widgetFlagA;
}

bool RDWidgetAudioConferenceModel::GetWidgetFlagB() const
{
    Lock lock(m_lock);
    return m_widgetFlagB;
}

void RDWidgetAudioConferenceModel::SetWidgetFlagC(bool value)
{
    Lock lock(m_lock);
    m_widgetFlagC = value;
}

bool RDWidgetAudioConferenceModel::GetWidgetFlagC() const
{
    Lock lock(m_lock);
    return m_widgetFlagC;
}

// Events.

void RDWidgetAudioConferenceModel::HandleEvent(rdshared::eEventType type,
                                               const std::shared_ptr<rdshared::CEventProperties>& properties)
{
    if (!properties)
        return;
    const auto session = LockSession();
    const auto manager = session ? session->GetParticipantManager() : nullptr;
    if (!manager)
        return;
    const auto own = manager->GetMyParticipantIdentifier();
    // Presence is tested before the value is read, so an event without a participant is not taken
    // for the user's own.
    const bool isOwn = properties->HasValue(rdshared::EventParam::ParticipantID) &&
                       static_cast<uint64_t>(properties->GetInt64(rdshared::EventParam::ParticipantID)) == own.ToUInt64();
    if (type == rdshared::EVENT_MEETING_MODIFY_GENERAL_RIGHT) {
        // A change of the user's own general rights can change the organizer role, so listeners
        // are told to ask again.
        if (isOwn)
            m_organizerChanged();
        return;
    }
    if (type != rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT || !isOwn ||
        properties->GetInt(rdshared::EventParam::StreamType) != static_cast<int32_t>(kVoiceStreamKind))
        return;
    // Only the bit with value 4 counts: rights of 6 include it, rights of 3 do not.
    const bool right = manager->GetRights(own, kVoiceStreamKind) & kVoiceRightBit;
    bool restore;
    {
        Lock lock(m_lock);
        // An event that leaves the voice right as remembered ends here and does not touch the
        // microphone.
        if (right == m_voiceRight)
            return;
        // A lost right leaves the mark in place, so that it still applies when the right comes
        // back.
        restore = m_restoreMicrophone && right;
        if (restore)
            m_restoreMicrophone = false;
    }
    // An open microphone is muted on a gain as well as a loss of the right, and only the restore
    // mark opens it again. With the mark set and the microphone on, slots see two changes, On to
    // Muted and Muted to On. Both calls run without m_lock, as they signal.
    if (GetMicrophoneState() == On)
        SetMicrophoneState(Muted);
    if (restore)
        SetMicrophoneState(On);
    Lock lock(m_lock);
    // Remembered last: a slot that calls GetVoiceRight during the microphone changes above still
    // gets the earlier right.
    m_voiceRight = right;
}

} // namespace rdgui
