// The settings object of the user's own domain: the user properties on top of the client ones,
// kept in the user's preference files and mirrored into the product's other processes over the IPC
// link, each change as it happens and all values once a peer is ready. The interface process
// derives from it and decides what becomes of the settings other processes send.
#pragma once

#include "session/ClientSettings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdclientbase {
struct StoredSRPPassword;
}

namespace rdshared {

class UserSettings : public rdclientbase::ClientSettings {
public:
    // The settings command (class 1) and its parameters: 1 key, 2/5 value, 4/6 previous value.
    static constexpr uint8_t SettingsCommandType = 3;
    // The value the service is told of with every change of ClientTabs.
    static constexpr uint32_t ValueIdClientTabs = 119;

    // Bits of the behaviour word that decide where a change goes.
    static constexpr uint32_t BehaviourMachineWide = 0x1;
    static constexpr uint32_t BehaviourNotSent = 0x4;
    static constexpr uint32_t BehaviourServiceOnly = 0x8;  // and left out of the full announcement
    static constexpr uint32_t BehaviourNeverSent = 0x10;

    // Registers the client and the user properties; loads nothing and sends nothing.
    UserSettings();
    ~UserSettings() override;

    // Stores as the base does (the service-owned machine-wide properties of process type 8 into
    // the all-users preferences), then sends the value now in force and the previous one to the
    // peers: to the service only for service-owned properties and secrets, to the initialised
    // peers otherwise. Sent whether or not the value changed, also when the base refused it.
    void SetProperty(const std::wstring& key, const rdhelper::PropertyValue& value, bool doNotStore,
                     rdhelper::PropertyChangedBy changedBy) override;
    void SetValue(const std::wstring& key, const rdhelper::PropertyValue& value, bool doNotStore,
                  rdhelper::PropertyChangedBy changedBy)
    {
        SetProperty(key, value, doNotStore, changedBy);
    }

    // Loads the all-users values, then the user's own unless changes need administrator rights
    // the user lacks; later changes go to the user's file (not as root, not in the portable
    // edition). Then sets Version. The result of the last load.
    virtual bool LoadUserSettings();
    // A settings command from another process. True asks the caller to send this process's value
    // of the key back to the service.
    virtual bool ReceivedSettingsCommand(const rdhelper::BCommand& command) = 0;

    // One settings command per property to the initialised peers, in key order; service-owned,
    // never-sent and secret properties are left out. Needs the IPC link.
    void SendAllUserSettings();
    void OnClientTabsChanged(const std::wstring& key, bool value);

    // The SRP record of the session password: the predefined one of the client settings when it is
    // set (copied into the session password when this process's user is the console user), else
    // the stored one. Empty without user settings or with a record that does not unpack.
    static rdclientbase::StoredSRPPassword GetDynamicPassword();
    // The fixed password of the customised quick-support edition; empty in every other edition.
    static rdclientbase::StoredSRPPassword GetCOVPassword();

    // Passwords and tokens: a change goes to the service only, never into the full announcement.
    static bool IsSecretKey(const std::wstring& key);

    // Who the process runs as, for the load rule and the password copy. Tests replace single
    // answers; an empty function keeps (or restores) the system's answer.
    struct UserRights {
        std::function<bool()> isRoot;
        std::function<bool()> isAdministrator;
        std::function<uint32_t()> currentUserId;
        std::function<int64_t()> consoleUserId;
    };
    static void SetUserRightsForTesting(UserRights rights);

private:
    static std::shared_ptr<rdhelper::ISettingsConverter> CreateConverter();
    void RegisterUserProperties();
};

// The language code of texts and web addresses: the system's interface language, or an empty
// text while no user settings object is published.
std::wstring GetUILanguage();

} // namespace rdshared
