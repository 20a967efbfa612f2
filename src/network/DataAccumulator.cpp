#include "network/DataAccumulator.h"

#include "core/BCommand.h"
#include "network/RDCommandReceiver.h"
#include "network/RDSessionInformation.h"
#include "network/RSCommandReceiver.h"
#include "network/SessionMembers.h"

namespace rdnetwork {

void DataAccumulator::ReceiveBCommand(rdhelper::BCommand& command)
{
    using rdhelper::BCommand;
    uint8_t commandClass = command.GetParamU8(BCommand::ParamCommandClass).value;
    if (commandClass == 0) {
        commandClass = BCommand::ClassSession;
        command.SetParamU8(BCommand::ParamCommandClass, commandClass);
    }
    switch (commandClass) {
    case BCommand::ClassSession:
        if (m_Session.RDCommandReceiverMember)
            m_Session.RDCommandReceiverMember->ProcessBCommand(command);
        break;
    case BCommand::ClassRemoteSupport:
        if (m_Session.RSCommandReceiverMember)
            m_Session.RSCommandReceiverMember->ProcessBCommand(command);
        break;
    default:
        break;
    }
}

} // namespace rdnetwork
