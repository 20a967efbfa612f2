// The feature masks this client announces to the servers and its partners (in its identification,
// the master login and the IPC greeting): the edition's base masks adjusted by the settings, read
// at every call. Also the two platform answers without data that the masks and the participant
// rights consult.
#pragma once

#include <cstdint>

namespace rdclientbase {

class ClientSettings;

inline constexpr uint32_t kFeatureChatToThisMachine = 0x40;
inline constexpr uint32_t kFeatureHideOnlineState = 0x100000;
inline constexpr uint32_t kFeatureManagedDevicesSupported = 0x2000000;
inline constexpr uint32_t kFeatureIsManagedDevice = 0x8000000;
inline constexpr uint32_t kExtendedFeaturePlatformDependent = 0x80;

// The base client mask; bit 0x100000 set when the online state is hidden, bit 0x40 cleared when
// chat to this machine is off, bit 0x8000000 set for a managed device where the base has 0x2000000.
uint32_t GetClientFeatureFlags(const ClientSettings& settings);
// The base extended mask without bit 0x80, which this platform never offers. `platformFlag` (what
// the caller knows of its process: running as root, or linked to the service) reaches only that
// platform answer.
uint32_t GetExtendedFeatureFlags(const ClientSettings& settings, bool platformFlag);

// Whether the platform offers the feature of extended bit 0x80: never on this platform.
bool PlatformOffersExtendedFeature7(bool platformFlag);
// Whether the platform lets a participant's default stream rights be filled: always.
bool PlatformFillsDefaultStreamRights();

} // namespace rdclientbase
