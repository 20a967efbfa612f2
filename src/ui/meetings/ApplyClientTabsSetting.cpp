#include "ui/meetings/ApplyClientTabsSetting.h"

#include "gui/remote/ClientWindowBase.h"

namespace rdgui {

void ApplyClientTabsSetting() { ClientWindowBase::SyncTabMode(); }

} // namespace rdgui
