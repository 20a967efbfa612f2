// What a session knows of its partner from the partner's Info command (class 4, type 7): the
// operating system, version texts, capability flags, the state of its operating-system session
// and its display size, each changeable value with a change signal. One per session object; the
// session hands it every Info command and every session event of the partner.
#pragma once

#include "core/LogRepeatLimiter.h"

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdhelper {
class BCommand;
}

namespace rdshared {

class CConnectParam;
class CPseudoSocket;

namespace windowssessionevent {

enum WindowsSessionEventValues : int32_t {
    Unknown = 0,
    // logon state
    LoggedOn = 1,
    LoggedOff = 2,
    // lock state
    Locked = 1,
    Unlocked = 2,
};

// The partner's operating-system session events, numbered as the Windows session-change codes.
inline constexpr uint32_t WTS_SESSION_LOGON = 5;
inline constexpr uint32_t WTS_SESSION_LOGOFF = 6;
inline constexpr uint32_t WTS_SESSION_LOCK = 7;
inline constexpr uint32_t WTS_SESSION_UNLOCK = 8;

} // namespace windowssessionevent

// A value with a change signal (old, new). Every assignment signals, also of an equal value.
template <class T>
class ObservableValue {
public:
    using Signal = boost::signals2::signal<void(const T& oldValue, const T& newValue)>;

    explicit ObservableValue(T initial) : m_value(std::move(initial)) {}

    const T& Get() const { return m_value; }
    void Set(const T& value)
    {
        const T old = m_value;
        m_value = value;
        m_changed(old, m_value);
    }
    // The new slot and those before it hear the current value once, as (current, current).
    boost::signals2::connection Connect(const typename Signal::slot_type& slot)
    {
        boost::signals2::connection connection = m_changed.connect(slot);
        const T current = m_value;
        m_changed(current, current);
        return connection;
    }

private:
    T m_value;
    Signal m_changed;
};

class InfoCommandHandlerBase {
public:
    using SessionState = windowssessionevent::WindowsSessionEventValues;

    // The Info command and the parameters read here.
    static constexpr uint8_t CommandType = 7;
    static constexpr uint8_t ParamPartnerID = 0;
    static constexpr uint8_t ParamUserName = 5;
    static constexpr uint8_t ParamVersion = 13;
    static constexpr uint8_t ParamPlatform = 19;
    static constexpr uint8_t ParamAccountMarker = 26;
    static constexpr uint8_t ParamAccountText = 27;
    static constexpr uint8_t ParamNameText = 28;
    static constexpr uint8_t ParamPhoneConference = 29;
    static constexpr uint8_t ParamAudio = 30;
    static constexpr uint8_t ParamVideo = 31;
    static constexpr uint8_t ParamLogonState = 41;
    static constexpr uint8_t ParamLockState = 42;
    static constexpr uint8_t ParamServerID = 45;
    static constexpr uint8_t ParamMultiUser = 46;
    static constexpr uint8_t ParamFileBox = 47;
    static constexpr uint8_t ParamUpdateVersion = 72;
    static constexpr uint8_t ParamDisplayWidth = 75;
    static constexpr uint8_t ParamDisplayHeight = 76;

    // The browser participant's ID; the service is told of it with this pseudo-socket control.
    static constexpr uint32_t BrowserPartnerID = 777;
    static constexpr uint32_t ControlBrowserPartner = 54;
    // Operating-system codes of partners.
    static constexpr int32_t PlatformUnknown = 255;
    static constexpr int32_t PlatformMacOS = 4096;
    static constexpr int32_t PlatformLinux = 32768;

    explicit InfoCommandHandlerBase(std::shared_ptr<CConnectParam> connectParam);
    virtual ~InfoCommandHandlerBase();
    InfoCommandHandlerBase(const InfoCommandHandlerBase&) = delete;
    InfoCommandHandlerBase& operator=(const InfoCommandHandlerBase&) = delete;

    void SetSocket(std::shared_ptr<CPseudoSocket> socket);
    // Does nothing until both the socket and the connection parameters are there.
    void ProcessInfoCommand(const rdhelper::BCommand& command);
    // Logon, logoff, lock and unlock update the two states; other numbers change nothing.
    void ApplyWindowsSessionEvent(uint32_t event);

    int32_t GetPartnerPlatform() const { return m_Platform.Get(); }
    std::wstring GetPartnerVersionText() const { return m_VersionText.Get(); }
    std::wstring GetPartnerUpdateVersionText() const { return m_UpdateVersionText.Get(); }
    std::wstring GetPartnerAccountText() const { return m_PartnerAccountText; }
    std::wstring GetPartnerNameText() const { return m_PartnerNameText; }
    SessionState GetPartnerLogonState() const { return m_LogonState.Get(); }
    SessionState GetPartnerLockState() const { return m_LockState.Get(); }
    // Width in the low half, height in the high half.
    uint64_t GetPartnerDisplaySize() const { return uint64_t(m_DisplayHeight) << 32 | m_DisplayWidth; }

    // True whenever the session's meeting options imply the capability; otherwise what the
    // partner said.
    bool IsPhoneConferenceSupported() const;
    bool IsAudioSupported() const;
    bool IsVideoSupported() const;
    bool IsFileBoxSupported() const;

    using IntSlot = ObservableValue<int32_t>::Signal::slot_type;
    using TextSlot = ObservableValue<std::wstring>::Signal::slot_type;
    using StateSlot = ObservableValue<SessionState>::Signal::slot_type;
    boost::signals2::connection ConnectPlatformChanged(const IntSlot& slot);
    boost::signals2::connection ConnectVersionTextChanged(const TextSlot& slot);
    boost::signals2::connection ConnectUpdateVersionTextChanged(const TextSlot& slot);
    boost::signals2::connection ConnectLogonStateChanged(const StateSlot& slot);
    boost::signals2::connection ConnectLockStateChanged(const StateSlot& slot);

private:
    void TakePartnerID(uint32_t declared);
    bool SessionOptionsImplyCapabilities() const;

    std::shared_ptr<CPseudoSocket> m_Socket;
    std::shared_ptr<CConnectParam> m_ConnectParam;
    ObservableValue<int32_t> m_Platform{PlatformUnknown};
    ObservableValue<std::wstring> m_VersionText{std::wstring()};
    bool m_PhoneConferenceSupported = false;
    bool m_AudioSupported = false;
    bool m_VideoSupported = false;
    bool m_FileBoxSupported = false;
    std::wstring m_PartnerAccountText;
    std::wstring m_PartnerNameText;
    ObservableValue<SessionState> m_LogonState{windowssessionevent::Unknown};
    ObservableValue<SessionState> m_LockState{windowssessionevent::Unknown};
    ObservableValue<std::wstring> m_UpdateVersionText{std::wstring()};
    uint32_t m_DisplayWidth = 0;
    uint32_t m_DisplayHeight = 0;
    // The partner sends Info commands as often as it likes.
    rdhelper::LogRepeatLimiter m_Log{[] { return std::wstring(L"InfoCommandHandlerBase"); }};
};

} // namespace rdshared
