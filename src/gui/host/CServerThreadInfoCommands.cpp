// The partner's commands to an incoming session.
#include "gui/host/CServerThreadInfo.h"

#include "core/BCommand.h"

namespace rdgui {

bool CServerThreadInfo::Received_RDCommand(const std::shared_ptr<rdhelper::BCommand>&)
{
    return false;
}

} // namespace rdgui
