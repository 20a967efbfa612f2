// The audio-conference widget's state as the widget and its views use it: the conference modes,
// the dial-in data, the microphone and speaker states, the voice right and the organizer test;
// every change is announced by a signal fired with no lock held. A small form of the model that
// the full one replaces with the same names.
#pragma once

#include "gui/host/CServerClientBaseGUI.h"
#include "session/CConnectParam.h"
#include "settings/CountryPhoneData.h"

#include <boost/signals2/signal.hpp>

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdgui {

// The combined mode of a phone mode and a main mode: 0 none, 1 voice, 2 dial-in, 3 custom text,
// 4 resolved from the voice right.
inline int ConferenceModeFromPair(int phoneMode, int mainMode)
{
    if (mainMode == 0)
        return 0;
    if (mainMode == 2)
        return 1;
    if (phoneMode < 0 || phoneMode > 3)
        return 4;
    constexpr int kModes[] = {0, 2, 3, 1};
    return kModes[phoneMode];
}

class RDWidgetAudioConferenceModel {
public:
    enum AudioState : int { NotConnected = 0, On = 1, Muted = 2 };
    using Signal = boost::signals2::signal<void()>;
    using StateSignal = boost::signals2::signal<void(const std::any& previous)>;
    using VoiceSignal = boost::signals2::signal<void(bool voice)>;

    static std::shared_ptr<RDWidgetAudioConferenceModel> Create()
    {
        return std::shared_ptr<RDWidgetAudioConferenceModel>(new RDWidgetAudioConferenceModel);
    }
    ~RDWidgetAudioConferenceModel() { DisconnectAll(); }

    void DisconnectAll()
    {
        for (Signal* s : {&m_organizerChanged, &m_sessionNumberChanged, &m_countryListChanged, &m_modeChanged,
                          &m_conferenceTextChanged, &m_phoneNumberChanged, &m_phoneCostChanged})
            s->disconnect_all_slots();
        m_microphoneChanged.disconnect_all_slots();
        m_speakerChanged.disconnect_all_slots();
        m_voiceModeChanged.disconnect_all_slots();
    }

    boost::signals2::connection ConnectOrganizerChanged(const Signal::slot_type& s) { return m_organizerChanged.connect(s); }
    boost::signals2::connection ConnectSessionNumberChanged(const Signal::slot_type& s) { return m_sessionNumberChanged.connect(s); }
    boost::signals2::connection ConnectCountryListChanged(const Signal::slot_type& s) { return m_countryListChanged.connect(s); }
    boost::signals2::connection ConnectModeChanged(const Signal::slot_type& s) { return m_modeChanged.connect(s); }
    boost::signals2::connection ConnectConferenceTextChanged(const Signal::slot_type& s) { return m_conferenceTextChanged.connect(s); }
    boost::signals2::connection ConnectPhoneNumberChanged(const Signal::slot_type& s) { return m_phoneNumberChanged.connect(s); }
    boost::signals2::connection ConnectPhoneCostChanged(const Signal::slot_type& s) { return m_phoneCostChanged.connect(s); }
    boost::signals2::connection ConnectMicrophoneStateChanged(const StateSignal::slot_type& s) { return m_microphoneChanged.connect(s); }
    boost::signals2::connection ConnectSpeakerStateChanged(const StateSignal::slot_type& s) { return m_speakerChanged.connect(s); }
    // Evaluates the voice mode at once.
    boost::signals2::connection ConnectVoiceModeChanged(const VoiceSignal::slot_type& s)
    {
        auto c = m_voiceModeChanged.connect(s);
        UpdateVoiceModeFlag();
        return c;
    }

    void SetSession(const std::shared_ptr<rdshared::CServerClientBase>& session)
    {
        Set([&] { m_session = session; });
        m_organizerChanged();
    }
    std::weak_ptr<rdshared::CServerClientBase> GetSession() const { return Get(m_session); }
    // The controlling side of a remote-control session; true without a session.
    bool IsOrganizer() const
    {
        const auto session = std::dynamic_pointer_cast<CServerClientBaseGUI>(GetSession().lock());
        return !session || session->GetSessionSide() != 1;
    }

    void SetSessionNumber(const std::wstring& number)
    {
        Set([&] { m_sessionNumber = number; });
        m_sessionNumberChanged();
    }
    std::wstring GetSessionNumber() const { return Get(m_sessionNumber); }
    void SetCountryList(const std::vector<rdhelper::CountryPhoneData>& list)
    {
        Set([&] { m_countryList = list; });
        m_countryListChanged();
    }
    std::vector<rdhelper::CountryPhoneData> GetCountryList() const { return Get(m_countryList); }
    std::wstring GetCountryDisplayName(const rdhelper::CountryPhoneData& record) const { return record.texts[0]; }
    void SetSelectedIndex(int index) { Set([&] { m_selectedIndex = index; }); }
    std::wstring GetPhoneNumber() const { return Get(m_phoneNumber); }
    std::wstring GetPhoneCost() const { return Get(m_phoneCost); }
    void SetCustomText(const std::wstring& text)
    {
        Set([&] { m_customText = text; });
        UpdateConferenceText();
    }
    std::wstring GetCustomText() const { return Get(m_customText); }
    std::wstring GetConferenceText() const { return Get(m_conferenceText); }

    void SetExtendedMode(int mode, bool)
    {
        Set([&] { m_extendedMode = mode; });
        ModeChanged();
    }
    int GetExtendedMode() const { return Get(m_extendedMode); }
    void SetMainMode(int value, bool notify)
    {
        Set([&] {
            m_mainMode = value;
            m_extendedMode = ConferenceModeFromPair(m_phoneMode, value);
        });
        if (notify)
            ModeChanged();
    }
    int GetMainMode() const { return Get(m_mainMode); }
    void SetPhoneMode(int value, bool notify)
    {
        Set([&] {
            m_phoneMode = value;
            m_extendedMode = ConferenceModeFromPair(value, m_mainMode);
        });
        if (notify)
            ModeChanged();
    }
    int GetPhoneMode() const { return Get(m_phoneMode); }

    void SetMicrophoneState(AudioState state) { SetState(m_microphoneState, state, m_microphoneChanged); }
    AudioState GetMicrophoneState() const { return Get(m_microphoneState); }
    void SetSpeakerState(AudioState state) { SetState(m_speakerState, state, m_speakerChanged); }
    AudioState GetSpeakerState() const { return Get(m_speakerState); }

    void SetVoiceRight(bool right) { Set([&] { m_voiceRight = right; }); }
    bool GetVoiceRight() const { return Get(m_voiceRight); }
    void SetRestoreMicrophone(bool restore) { Set([&] { m_restoreMicrophone = restore; }); }
    bool GetRestoreMicrophone() const { return Get(m_restoreMicrophone); }
    void SetWidgetFlagA(bool value) { Set([&] { m_flagA = value; }); }
    bool GetWidgetFlagA() const { return Get(m_flagA); }
    bool GetWidgetFlagB() const { return Get(m_flagB); }
    void SetWidgetFlagC(bool value) { Set([&] { m_flagC = value; }); }
    bool GetWidgetFlagC() const { return Get(m_flagC); }

private:
    RDWidgetAudioConferenceModel() = default;

    template <class F>
    void Set(F&& f)
    {
        std::lock_guard lock(m_lock);
        f();
    }
    template <class T>
    T Get(const T& value) const
    {
        std::lock_guard lock(m_lock);
        return value;
    }
    void SetState(AudioState& field, AudioState state, StateSignal& signal)
    {
        AudioState previous;
        {
            std::lock_guard lock(m_lock);
            previous = field;
            field = state;
        }
        if (previous != state)
            signal(std::any(previous));
    }
    void ModeChanged()
    {
        m_modeChanged();
        UpdateConferenceText();
        UpdateVoiceModeFlag();
    }
    void UpdateConferenceText()
    {
        Set([&] { m_conferenceText = m_extendedMode == 3 ? m_customText : std::wstring(); });
        m_conferenceTextChanged();
    }
    void UpdateVoiceModeFlag()
    {
        const bool voice = GetExtendedMode() == 1;
        bool changed = false;
        Set([&] {
            changed = voice != m_voiceModeFlag;
            m_voiceModeFlag = voice;
        });
        if (changed)
            m_voiceModeChanged(voice);
    }

    mutable std::mutex m_lock;
    std::weak_ptr<rdshared::CServerClientBase> m_session;
    std::wstring m_sessionNumber, m_phoneNumber, m_phoneCost, m_customText, m_conferenceText;
    std::vector<rdhelper::CountryPhoneData> m_countryList;
    int m_selectedIndex = -1;
    int m_extendedMode = 0;
    int m_phoneMode = 3;
    int m_mainMode = 0;
    bool m_voiceRight = false;
    bool m_flagA = false;
    bool m_flagB = true;
    bool m_flagC = false;
    bool m_restoreMicrophone = false;
    bool m_voiceModeFlag = false;
    AudioState m_microphoneState = NotConnected;
    AudioState m_speakerState = NotConnected;
    Signal m_organizerChanged, m_sessionNumberChanged, m_countryListChanged, m_modeChanged, m_conferenceTextChanged,
        m_phoneNumberChanged, m_phoneCostChanged;
    StateSignal m_microphoneChanged, m_speakerChanged;
    VoiceSignal m_voiceModeChanged;
};

} // namespace rdgui
