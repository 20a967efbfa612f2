#include "network/DataAccumulator.h"

#include "core/BCommand.h"
#include "network/RDCommandReceiver.h"
#include "network/RDSessionInformation.h"
#include "network/SessionMembers.h"

namespace rdnetwork {

void DataAccumulator::ReceiveBCommand(rdhelper::BCommand& command)
{
    using rdhelper::BCommand;
    const auto commandClass = command.GetParamU8(BCommand::ParamCommandClass);
    if (commandClass.length == 0 || commandClass.value == 0)
        command.SetParamU8(BCommand::ParamCommandClass, BCommand::ClassSession);
    switch (command.GetParamU8(BCommand::ParamCommandClass).value) {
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
