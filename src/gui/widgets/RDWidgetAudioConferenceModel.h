// The audio-conference widget's state, safe to use from any thread: the conference modes, the
// dial-in data of a telephone conference, the custom and the shown conference text, the
// microphone and speaker states and the voice right a meeting grants. Every change is announced
// by a signal fired after the state lock is released, so slots may call back in.
#pragma once

#include "session/CEventHub.h"
#include "settings/CountryPhoneData.h"

#include <boost/signals2/signal.hpp>

#include <any>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdshared {
class CServerClientBase;
}

namespace rdgui {

// The fields of a dial-in record by their place in CountryPhoneData.
namespace countryfield {
inline int32_t Code(const rdhelper::CountryPhoneData& r) { return r.firstNumber; }
inline const std::wstring& Name(const rdhelper::CountryPhoneData& r) { return r.texts[0]; }
inline const std::wstring& CodeText(const rdhelper::CountryPhoneData& r) { return r.texts[1]; }
inline const std::wstring& PhoneNumber(const rdhelper::CountryPhoneData& r) { return r.texts[2]; }
inline const std::wstring& Cost(const rdhelper::CountryPhoneData& r) { return r.texts[3]; }
} // namespace countryfield

class RDWidgetAudioConferenceModel : public rdshared::IEventHandler {
public:
    enum AudioState : int32_t { NotConnected = 0, On = 1, Muted = 2 };

    using Slot = std::function<void()>;
    using StateSlot = std::function<void(const std::any& previous)>;
    using VoiceModeSlot = std::function<void(bool)>;
    using Connection = boost::signals2::connection;
    using CountryList = std::vector<rdhelper::CountryPhoneData>;

    // Registered at the event hub for the stream-right and general-right events.
    static std::shared_ptr<RDWidgetAudioConferenceModel> Create();
    // The countries' shown names by their dialling code, in this program's language.
    static std::map<std::wstring, std::wstring> CountryNames();
    ~RDWidgetAudioConferenceModel() override;

    void DisconnectAll();

    Connection ConnectOrganizerChanged(const Slot& slot);
    Connection ConnectSessionNumberChanged(const Slot& slot);
    Connection ConnectCountryListChanged(const Slot& slot);
    Connection ConnectPhoneNumberChanged(const Slot& slot);
    Connection ConnectPhoneCostChanged(const Slot& slot);
    Connection ConnectSelectedIndexChanged(const Slot& slot);
    Connection ConnectCustomTextChanged(const Slot& slot);
    Connection ConnectConferenceTextChanged(const Slot& slot);
    Connection ConnectModeChanged(const Slot& slot);
    Connection ConnectMicrophoneStateChanged(const StateSlot& slot);
    Connection ConnectSpeakerStateChanged(const StateSlot& slot);
    // Tells the current value to the slots at once.
    Connection ConnectVoiceModeChanged(const VoiceModeSlot& slot);

    // Session and roles.
    void SetSession(const std::shared_ptr<rdshared::CServerClientBase>& session);
    std::weak_ptr<rdshared::CServerClientBase> GetSession() const;
    bool IsOrganizer() const;
    bool HasSeveralParticipants() const;
    void SetPartnerFlag(bool value);
    bool GetPartnerFlag() const { return m_partnerFlag.load(); }

    // Dial-in data.
    void SetSessionNumber(const std::wstring& number);
    std::wstring GetSessionNumber() const;
    bool HasSessionNumber() const;
    // Waits once for a session number to arrive; false on time-out.
    bool WaitForSessionNumber(uint32_t milliseconds);
    // Waits until a session number is held, `stop` holds (asked whenever waiters are woken) or the
    // time is up; true when a number is held.
    bool WaitUntilSessionNumber(uint32_t milliseconds, const std::function<bool()>& stop = {});
    // Wakes the waiters without a number, so that they look at their stop condition again.
    void NotifySessionNumberWaiters();
    void SetCountryList(const CountryList& list);
    CountryList GetCountryList() const;
    bool IsCountryListFresh() const;
    void SetSelectedIndex(int32_t index);
    int32_t GetSelectedIndex() const;
    void SetPhoneNumber(const std::wstring& number);
    std::wstring GetPhoneNumber() const;
    void SetPhoneCost(const std::wstring& cost);
    std::wstring GetPhoneCost() const;
    std::wstring GetCountryDisplayName(const rdhelper::CountryPhoneData& record) const;
    void SetCustomText(const std::wstring& text);
    std::wstring GetCustomText() const;
    std::wstring GetConferenceText() const;

    // Modes.
    void SetExtendedMode(int32_t mode, bool keepExtended);
    int32_t GetExtendedMode() const;
    void SetMainMode(int32_t value, bool notify);
    int32_t GetMainMode() const;
    void SetPhoneMode(int32_t value, bool notify);
    int32_t GetPhoneMode() const;

    // Audio.
    void SetMicrophoneState(AudioState state);
    AudioState GetMicrophoneState() const;
    void SetSpeakerState(AudioState state);
    AudioState GetSpeakerState() const;
    void SetVoiceRight(bool value);
    bool GetVoiceRight() const;
    void SetRestoreMicrophone(bool value);
    bool HasVoiceRight() const;

    void SetWidgetFlagA(bool value);
    bool GetWidgetFlagA() const;
    bool GetWidgetFlagB() const;
    void SetWidgetFlagC(bool value);
    bool GetWidgetFlagC() const;

    void UpdateDialInNumber();
    void UpdateConferenceText();
    void UpdateVoiceModeFlag();

    void HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties) override;

private:
    RDWidgetAudioConferenceModel();
    void RegisterEvents(const std::shared_ptr<RDWidgetAudioConferenceModel>& self);
    void ConnectSelf();
    std::shared_ptr<rdshared::CServerClientBase> LockSession() const;
    bool IsOrganizerLocked() const;

    using Signal = boost::signals2::signal<void()>;
    using StateSignal = boost::signals2::signal<void(const std::any&)>;

    mutable std::recursive_mutex m_lock;
    uint32_t m_countryListTime = 0;
    mutable std::mutex m_flagLock;
    bool m_hasSessionNumber = false;
    std::map<std::wstring, std::wstring> m_countryNames;
    CountryList m_countryList;
    std::wstring m_sessionNumber;
    std::wstring m_phoneNumber;
    std::wstring m_phoneCost;
    std::wstring m_customText;
    std::wstring m_conferenceText;
    int32_t m_selectedIndex = -1;
    int32_t m_extendedMode = 0;
    int32_t m_phoneMode = 3;
    int32_t m_mainMode = 0;
    bool m_voiceRight = false;
    bool m_widgetFlagA = false;
    bool m_widgetFlagB = true;
    bool m_widgetFlagC = false;
    bool m_restoreMicrophone = false;
    AudioState m_microphoneState = NotConnected;
    AudioState m_speakerState = NotConnected;
    std::condition_variable m_sessionNumberArrived;

    Signal m_organizerChanged;
    Signal m_sessionNumberChanged;
    Signal m_countryListChanged;
    Signal m_phoneNumberChanged;
    Signal m_phoneCostChanged;
    Signal m_selectedIndexChanged;
    Signal m_customTextChanged;
    Signal m_conferenceTextChanged;
    Signal m_modeChanged;
    StateSignal m_microphoneStateChanged;
    StateSignal m_speakerStateChanged;

    std::weak_ptr<rdshared::CServerClientBase> m_session;
    std::atomic<bool> m_partnerFlag{false};
    // Touched only by UpdateVoiceModeFlag; its own lock keeps concurrent updates apart.
    std::mutex m_voiceModeLock;
    bool m_voiceModeFlag = false;
    boost::signals2::signal<void(bool)> m_voiceModeChanged;
    std::weak_ptr<RDWidgetAudioConferenceModel> m_self;
};

} // namespace rdgui
