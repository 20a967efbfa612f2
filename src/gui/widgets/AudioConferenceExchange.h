// Keeps the conference configuration of the audio-conference widget's sessions in step: takes it
// from the session or the user settings, publishes the organizer's configuration to a meeting or to
// the session partners, applies what meetings and partners send, and fetches and passes on the
// dial-in data of a telephone conference. The widget owns one and is its host.
//
// Partner commands change the configuration only when they come from the organizer: the
// controlling side of a remote-control session, or elsewhere a participant with the organizer
// role. A meeting takes its configuration only from the meeting's conference information.
#pragma once

#include "gui/widgets/RDWidgetAudioConferenceModel.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdgui {

class CServerClientBaseGUI;
class SessionNumberAcquirer;
class TelephoneTableAcquirer;

class AudioConferenceExchange {
public:
    using SessionPtr = std::shared_ptr<CServerClientBaseGUI>;
    using CountryList = RDWidgetAudioConferenceModel::CountryList;

    // What the widget does for the exchange. The exchange holds it weakly.
    class IHost {
    public:
        virtual ~IHost() = default;
        // The living attached sessions in order; the first is the one most operations use.
        virtual std::vector<SessionPtr> GetConferenceSessions() const = 0;
        // 1 incoming, 2 controlling, 0 not yet known.
        virtual int GetConferenceSide() const = 0;
        virtual void SessionNumberNotAvailable() = 0;
        // On the main thread.
        virtual void CountryListNotAvailable() = 0;
        virtual void ActivateConferenceWidget(uint32_t flags) = 0;
        // On the main thread.
        virtual void DisplayCountryNames(const CountryList& list) = 0;
        virtual void SynchronizeAudioDevices() = 0;
        virtual void DisplaySessionNumber() = 0;
        // Asks the organizer of a meeting with others whether to change the mode for everyone.
        virtual bool ConfirmConferenceModeChange() = 0;
    };

    // The flags the widget is activated with after a change from outside.
    static constexpr uint32_t kActivateFlags = 5;
    // WaitForConferenceDisplayText waits this long at a time, and at most kMaxDisplayTextWaits times.
    static constexpr uint32_t kDisplayTextWaitMilliseconds = 750;
    static constexpr int kMaxDisplayTextWaits = 14;

    static std::shared_ptr<AudioConferenceExchange> Create(std::shared_ptr<RDWidgetAudioConferenceModel> model,
                                                           std::weak_ptr<IHost> host);
    ~AudioConferenceExchange();
    // Cuts the model connection; the widget calls it when it goes.
    void Stop();

    const std::shared_ptr<RDWidgetAudioConferenceModel>& GetModel() const { return m_model; }
    const std::shared_ptr<SessionNumberAcquirer>& GetSessionNumberAcquirer() const { return m_sessionNumber; }
    const std::shared_ptr<TelephoneTableAcquirer>& GetTelephoneTableAcquirer() const { return m_telephoneTable; }

    // Configuration.
    void ApplyConferenceSettings();
    void ApplyConferenceFromSession(const SessionPtr& session);
    void ApplyConferenceFromSettings();
    void ApplyConferenceModeCode(int32_t extendedMode, const std::wstring& text);
    void UpdateConferenceSessionOption();
    void SetConferenceConfiguration(int32_t mainMode, int32_t phoneMode, const std::wstring& text);
    void PublishConferenceConfiguration();
    void SendConferenceInfoToMeeting();
    void SendConferenceInfoToPartners();
    void ChangeConferenceConfiguration(int32_t mainMode, int32_t phoneMode, const std::wstring& text);
    void ApplyExtendedMode(int32_t mode);
    void ApplyCustomText(const std::wstring& text);

    // From a meeting (the conference information, as the session's handler received it).
    void ReceivedConferenceInfo(const rdhelper::BCommand& command);
    // The partner's telephone-conference command, on the session it arrived on. Returns false when
    // it was refused (logged).
    bool ReceivedPartnerConferenceCommand(const rdhelper::BCommand& command, const SessionPtr& session);
    // Whether the sender of a partner command on this session is the conference's organizer.
    static bool IsFromOrganizer(const rdhelper::BCommand& command, CServerClientBaseGUI& session);

    // Results of the controlling session's handling of the partner's commands.
    void OnCountryListError();
    void OnSessionNumberError();
    void OnSessionNumberReceived(const std::wstring& number);
    void OnCountryListReceived(const CountryList& list);
    void OnCustomTextReceived(const std::wstring& text);
    void OnExtendedModeReceived(int32_t mode);

    // Dial-in data.
    void AcquireCountryListIfNeeded();
    void AcquireTelephoneTable(bool flag);
    void AcquireSessionNumber(bool flag);
    void RefreshPhoneConference();
    void OnCountryListChanged();
    std::wstring GetConferenceDisplayText() const;
    std::wstring WaitForConferenceDisplayText();

    bool GetWidgetFlagB() const;
    void SendWidgetFlagB();

private:
    AudioConferenceExchange(std::shared_ptr<RDWidgetAudioConferenceModel> model, std::weak_ptr<IHost> host);
    void Init(const std::shared_ptr<AudioConferenceExchange>& self);
    SessionPtr FirstSession() const;
    std::vector<SessionPtr> Sessions() const;
    void Activate() const;
    void OnSessionNumberResult(bool failed, bool flag, const std::wstring& number);
    void OnCountryListResult(bool failed, bool flag, const CountryList& list);

    const std::shared_ptr<RDWidgetAudioConferenceModel> m_model;
    const std::weak_ptr<IHost> m_host;
    std::weak_ptr<AudioConferenceExchange> m_self;
    std::shared_ptr<SessionNumberAcquirer> m_sessionNumber;
    std::shared_ptr<TelephoneTableAcquirer> m_telephoneTable;
    RDWidgetAudioConferenceModel::Connection m_countryListConnection;
    std::unique_ptr<rdhelper::LogRepeatLimiter> m_log;
};

// The dial-in text of a telephone conference: the number with its cost, then the session number.
std::wstring BuildDialInText(const std::wstring& cost, const std::wstring& number, const std::wstring& sessionNumber);

} // namespace rdgui
