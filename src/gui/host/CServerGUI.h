// The controlled side's GUI object, as far as the session password goes: it keeps the current
// session password text and its stored SRP verifier record in the user settings, a fixed password
// from the settings taking the place of a generated one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace rdhelper {
class ISettings;
class Settings;
} // namespace rdhelper

namespace rdgui {

class CServerGUI {
public:
    // Settings keys the session password is made from and kept under.
    static constexpr const wchar_t* kPasswordStrength = L"Security_PasswordStrength";
    static constexpr const wchar_t* kFixedPassword = L"Demo_Password";
    static constexpr const wchar_t* kSessionPasswordText = L"SessionPasswordText";
    static constexpr const wchar_t* kSessionPasswordData = L"SessionPasswordData";
    // The strength that has no generated password.
    static constexpr int32_t kNoGeneratedPassword = 3;
    // The alphabet of generated passwords; index 0 is "0".
    static constexpr const wchar_t* kPasswordAlphabet =
        L"0123456789abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ!#$%&()*+/<=>?@[\\]_{}~";

    // What the interface knows of a meeting session: its subject, when it has one.
    struct MeetingRecord {
        bool hasSubject = false;
        std::wstring subject;
    };

    explicit CServerGUI(std::weak_ptr<rdhelper::ISettings> settings);

    // The record of the session; an empty record when there is none.
    MeetingRecord GetMeetingRecord(uint32_t sessionId) const;
    void SetMeetingRecord(uint32_t sessionId, MeetingRecord record);

    // Registers the fixed password in the user settings of a process of the user's session (the
    // interface, the desktop process): kept in the user's settings file enciphered with a key of
    // its own, loaded in every edition, never sent to another process.
    static void AddFixedPasswordSetting(rdhelper::Settings& settings);

    // Makes the session password for this run (forceNew false) or a new one (true). A fixed
    // password only renews the verifier record; otherwise an existing text survives unless a new
    // one is forced, a missing one is generated (not for strength 3), and the record follows the
    // text (empty without one).
    void UpdateSessionPassword(bool forceNew);

    // A strength that the setting already holds makes a new session password and is told to the
    // service; another one is only written into the setting (the settings observer brings that
    // change back here).
    void OnPasswordStrengthChanged(int32_t strength);

    // A random session password of the strength: 1 six characters (three digits 1-9 and three
    // lower-case letters, in random order), 4 the same with four and four, 2 ten characters of the
    // whole alphabet but "0", anything else four digits, the first not 0.
    static std::wstring GeneratePassword(int32_t strength);

private:
    std::weak_ptr<rdhelper::ISettings> m_settings;
    mutable std::mutex m_meetingsLock;
    std::map<uint32_t, MeetingRecord> m_meetings;
};

} // namespace rdgui
