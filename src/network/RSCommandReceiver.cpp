#include "network/RSCommandReceiver.h"

#include "core/BCommand.h"
#include "core/RSCommandType.h"
#include "network/IPCHandler.h"
#include "network/RDSessionInformation.h"

namespace rdnetwork {

uint32_t RSCommandReceiver::ProcessTypesFor(uint8_t type, uint32_t direction)
{
    switch (type) {
    case rdhelper::RSCmdRequestSessionResponse:
    case rdhelper::RSCmdDiscoverModulesResponse:
    case rdhelper::RSCmdSetupComplete:
    case rdhelper::RSCmdSubscribeModulesResponse:
    case rdhelper::RSCmdUnsubscribeModulesResponse:
    case rdhelper::RSCmdSessionSummary:
    case rdhelper::RSCmdSessionEnd:
    case rdhelper::RSCmdDeviceInfo:
    case rdhelper::RSCmdMonitorData:
    case rdhelper::RSCmdSubscribeModulesConfirmedResponse:
        return IPCHandler::kGuiProcess;
    case rdhelper::RSCmdSessionTeardown:
    case rdhelper::RSCmdSessionTeardownResponse:
        return IPCHandler::kBothProcesses;
    default:
        return direction;
    }
}

void RSCommandReceiver::HandleBCommandInternal(rdhelper::BCommand& command)
{
    const uint8_t type = command.GetType();
    if (type == rdhelper::RSCmdSetupComplete || type == rdhelper::RSCmdSetupCompleteResponse)
        m_Session.PartnerInfoReceived = true;
    const uint32_t mask = ProcessTypesFor(type, m_Session.Direction);
    if (mask != 0 && m_Session.IPCHandlerMember)
        m_Session.IPCHandlerMember->SendCommand(command, mask, false);
}

} // namespace rdnetwork
