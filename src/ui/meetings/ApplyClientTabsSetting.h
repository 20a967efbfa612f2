// Brings the open remote-control windows in line with the "ClientTabs" setting: sessions in tabs of
// one window, or a window each. Until the remote-control window exists there is no window to
// arrange; a call logs the setting it found. On the main thread.
#pragma once

namespace rdgui {

void ApplyClientTabsSetting();

} // namespace rdgui
