// The settings object that the network side and the interface side share: the base of the
// machine's transport and network settings and of the user's settings. It registers the client
// keys (ClientSettingsKeys.h), puts the client settings converter in front of the derived class's
// converters and keeps "MsgBoxDefaultTimeout" within 10 to 300 seconds.
#pragma once

#include "settings/Settings.h"

namespace rdclientbase {

class ClientSettings : public rdhelper::Settings {
public:
    static constexpr int32_t kMinMsgBoxTimeout = 10;
    static constexpr int32_t kMaxMsgBoxTimeout = 300;

    // The converters are asked after the base converter and the client converter, in order.
    ClientSettings(const rdhelper::PropertyFlags& domainFlags,
                   const std::vector<std::shared_ptr<rdhelper::ISettingsConverter>>& converters);
    ~ClientSettings() override;

    // Stores an int clamped to 10..300 through the setter; any other value is logged and dropped.
    // Always false: the proposed value itself is never stored.
    static bool ModifySetFun_MsgBoxDefaultTimeout(const std::wstring& key, const rdhelper::PropertyValue& proposed,
                                                  const rdhelper::ISettings::Continuation& setter);

private:
    void RegisterClientProperties();
};

} // namespace rdclientbase
