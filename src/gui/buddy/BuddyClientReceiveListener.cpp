/*
 * Defines a constructor whose whole effect is a single line at verbose level.
 */
#include "gui/buddy/BuddyClientReceiveListener.h"

#include "core/Logging.h"

namespace rdgui {

BuddyClientReceiveListener::BuddyClientReceiveListener()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"BuddyClientReceiveListener::BuddyClientReceiveListener");
}

} // namespace rdgui
