// Brings the open remote-control windows in line with the "ClientTabs" setting: sessions in tabs of
// one window, or a window each. On the main thread.
#pragma once

namespace rdgui {

void ApplyClientTabsSetting();

} // namespace rdgui
