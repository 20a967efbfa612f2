#include "network/RDCommandSender.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "network/DataCmdSender.h"
#include "network/RDSessionInformation.h"

#include <boost/format.hpp>

namespace rdnetwork {

void RDCommandSender::HandleBCommandInternal(rdhelper::BCommand& command)
{
    if (command.GetType() == kGreetingType) {
        const rdhelper::ByteArrayTuple bytes = command.GetParam(kGreetingParamBytes);
        if (m_Session.LegacyDataCmdSenderMember)
            m_Session.LegacyDataCmdSenderMember->SendRawData(bytes.data.get(), bytes.length);
        return;
    }
    if (DataCmdSender* const sender = m_Session.GetCurrentDataCmdSender()) {
        sender->SendBCommand(command);
        return;
    }
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"RDCommandSender[%1%]::HandleBCommandInternal(): no data sender, %2% dropped") %
               m_Session.RemoteSessionID % command.ToString());
}

} // namespace rdnetwork
