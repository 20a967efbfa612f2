// A request to the product's helper program: twelve switches and the path of the requesting
// installation. The GUI builds one and sends it either on the command line of the helper it starts
// itself, or to the root helper over its socket (HelperProtocol).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace rdhelper {

// The twelve switches in their fixed order, passed by value to MakeHelperArguments.
struct HelperArgumentFlags {
    bool deleteOverrides = false;
    bool updateLaunchPropertyLists = false;
    bool launchPropertyListValue = false;
    bool loadDaemon = false;
    bool startAppAsProcess = false;
    bool waitForServiceTermination = false;
    bool uninstall = false;
    bool deletePreferences = false;
    bool host = false;
    bool addAuthPluginMechanism = false;
    bool removeAuthPluginMechanism = false;
    bool deleteAuthPlugin = false;

    bool operator==(const HelperArgumentFlags&) const = default;
};

class HelperArguments {
public:
    // Option names of the command-line form; each is written with a leading '-'.
    static constexpr const char* kDeleteOverrides = "DeleteOverrides";
    static constexpr const char* kSetPropertyList = "SetPropertyList";
    static constexpr const char* kLoadDaemon = "LoadDaemon";
    static constexpr const char* kStartApp = "StartApp";
    static constexpr const char* kWait = "Wait";
    static constexpr const char* kUninstall = "Uninstall";
    static constexpr const char* kDeletePreferences = "DeletePreferences";
    static constexpr const char* kIsHost = "IsHost";
    static constexpr const char* kAddAuthPluginMechanism = "AddAuthPluginMechanism";
    static constexpr const char* kRemoveAuthPluginMechanism = "RemoveAuthPluginMechanism";
    static constexpr const char* kDeleteAuthPlugin = "DeleteAuthPlugin";
    static constexpr const char* kBundlePath = "BundlePath";
    static constexpr const char* kYes = "YES";
    static constexpr const char* kNo = "NO";

    HelperArgumentFlags flags;
    std::string bundlePath; // UTF-8

    bool isHost() const { return flags.host; }

    // -Option value pairs: the ten plain switches (twenty strings), then -BundlePath when a path
    // is set, then -SetPropertyList only when updateLaunchPropertyLists is on.
    std::vector<std::string> argumentsAsArray() const;

    // The command-line form read back. Every option may appear once and needs its value ("YES" or
    // "NO" for a switch); options left out stay off. Empty for anything else, with the reason
    // for a person in `reason` when given.
    static std::optional<HelperArguments> FromArgumentArray(const std::vector<std::string>& arguments,
                                                            std::string* reason = nullptr);

    bool operator==(const HelperArguments&) const = default;
};

HelperArguments MakeHelperArguments(HelperArgumentFlags flags);

} // namespace rdhelper
