// The two ways the interface lets the user edit a session's custom quality: the remote-control
// window runs the dialog modally and takes the result as custom settings; the back-monitor widget
// shows it as a free window, remembers the partner-side switches and pushes what the user chose.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class QObject;

namespace rdgui {

class CustomSettingsController;
class DisplayQualitySettings;

// Operating-system values of the partner below this one are Windows.
inline constexpr uint32_t kFirstNonWindowsOperatingSystem = 4096;

// The edited settings with mode custom after OK; null after any other end.
std::unique_ptr<DisplayQualitySettings> EditCustomQualityModally(const DisplayQualitySettings& current,
                                                                 uint32_t partnerOperatingSystem);

// Shows the dialog without the Windows switches. On OK the switches of hooks, glass effects and
// animations go to the user defaults and push gets the settings, once. The controller belongs to
// the owner; the caller may delete it earlier.
CustomSettingsController* ShowCustomQualityWindow(const DisplayQualitySettings& current,
                                                  std::function<void(const DisplayQualitySettings&)> push,
                                                  QObject* owner);

} // namespace rdgui
