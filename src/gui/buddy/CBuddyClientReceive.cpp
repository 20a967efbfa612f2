#include "gui/buddy/CBuddyClientReceive.h"

#include "core/Logging.h"

namespace rdgui {

void CBuddyClientReceive::CreateTimer() { RD_LOG(rdhelper::LogLevel::Verbose, L"CBuddyClientReceive::CreateTimer"); }

} // namespace rdgui
