#include "network/RSCommandSender.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "network/DataCmdSender.h"
#include "network/RDSessionInformation.h"

#include <boost/format.hpp>

namespace rdnetwork {

void RSCommandSender::HandleBCommandInternal(rdhelper::BCommand& command)
{
    if (DataCmdSender* const sender = m_Session.GetCurrentDataCmdSender()) {
        sender->SendBCommand(command);
        return;
    }
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"RSCommandSender[%1%]::HandleBCommandInternal(): no data sender, %2% dropped") %
               m_Session.RemoteSessionID % command.ToString());
}

} // namespace rdnetwork
