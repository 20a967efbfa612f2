// Where the settings ask for sessions to be recorded without anyone pressing a button: incoming
// remote-control sessions (machine-wide, with their folder and whether the local user confirms)
// and presentations (the user's own settings). Never throws: whatever cannot be read answers
// "not enabled".
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace rdhelper {
class StorageInterface;
}

namespace rdgui::AutoRecordingSettings {

namespace RemoteControl {

// Machine-wide keys.
inline constexpr const wchar_t* kEnabledKey = L"AutoRecord_IncomingRemoteControl_Enabled";
inline constexpr const wchar_t* kStoragePathKey = L"AutoRecord_IncomingRemoteControl_StoragePath";
inline constexpr const wchar_t* kConfirmKey = L"AutoRecord_IncomingRemoteControl_Confirm";

// Both outputs are cleared first; they receive what was read even when the answer is false.
bool IsEnabledForIncoming(bool& confirmationRequired, std::wstring& storagePath);

// The machine-wide storage the lookup reads; the machine settings' unless a test sets another
// (an empty function restores it; a factory that answers null stands for no storage at all).
using StorageFactory = std::function<std::shared_ptr<rdhelper::StorageInterface>()>;
void SetStorageFactoryForTesting(StorageFactory factory);

} // namespace RemoteControl

namespace Presentation {

// The folder output is cleared when presentations are not recorded.
bool IsEnabled(std::wstring& storagePath);

} // namespace Presentation

} // namespace rdgui::AutoRecordingSettings
