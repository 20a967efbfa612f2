#include "network/SessionInformationManager.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "network/CInterProcessNetwork.h"
#include "network/ConnectionGuard.h"
#include "network/IPCHandler.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "network/SessionMembers.h"
#include "transport/RemoteSession.h"

#include <boost/format.hpp>

#include <memory>
#include <vector>

namespace rdnetwork {

namespace {

constexpr uint32_t kSwitchIncomingDirection = 4;

std::vector<std::shared_ptr<RDSessionInformation>> OSSessionRecords(int32_t osSession)
{
    RDSessionInformationManager::CreateInstance();
    return RDSessionInformationManager::GetInstance()->GetSessions(osSession);
}

bool IsTransportOpen(const RDSessionInformation& session)
{
    const auto transport = session.RemoteSession.lock();
    return transport && !transport->AreAllCarriersEnding();
}

void EndRecord(RDSessionInformation& session, uint32_t reason)
{
    if (session.SessionControlMember)
        session.SessionControlMember->EndSession(reason);
}

} // namespace

void SessionInformationManager::TerminateWindowsSession(int32_t osSession, uint32_t reason, bool onlyOutgoing)
{
    for (const auto& session : OSSessionRecords(osSession)) {
        if (onlyOutgoing && !session->IsOutgoing)
            continue;
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"SessionInformationManager[%1%]::TerminateWindowsSession(): terminating RDSession %2% "
                              L"in WindowsSession %3% isOutgoing: %4% ") %
                   session->RemoteSessionID % session->RDSessionID % osSession % (session->IsOutgoing ? 1 : 0));
        EndRecord(*session, reason);
    }
}

bool SessionInformationManager::SwitchDesktopSession(int32_t newOSSession, bool terminateOthers)
{
    bool switched = false;
    for (const auto& session : OSSessionRecords(-1)) {
        const int32_t oldOSSession = session->OSSessionID;
        if (oldOSSession == newOSSession)
            continue;
        if (session->Direction == kSwitchIncomingDirection && session->ConnectionMode == kModeRemoteControl) {
            RD_LOG(rdhelper::LogLevel::Info,
                   boost::wformat(L"SessionInformationManager[%1%]::SwitchDesktopSession(): %2%->%3%, mode=%4% "
                                  L"switched") %
                       session->RemoteSessionID % oldOSSession % newOSSession % session->ConnectionMode);
            if (session->LocalConnectionGuardMember)
                session->LocalConnectionGuardMember->MoveToOSSession(newOSSession);
            switched = true;
        } else if (terminateOthers) {
            RD_LOG(rdhelper::LogLevel::Info,
                   boost::wformat(L"SessionInformationManager[%1%]::SwitchDesktopSession(): %2%->%3%, mode=%4% "
                                  L"terminated") %
                       session->RemoteSessionID % oldOSSession % newOSSession % session->ConnectionMode);
            EndRecord(*session, kReasonDesktopSwitched);
        }
    }
    return switched;
}

void SessionInformationManager::RemoveProcessesOfOSSession(uint32_t processMask, int32_t osSession)
{
    for (const auto& session : OSSessionRecords(osSession))
        if (session->SessionControlMember)
            session->SessionControlMember->RemoveProcesses(processMask);
}

void SessionInformationManager::StopDesktopIfUnused(int32_t osSession, bool expectedFlag)
{
    for (const auto& session : OSSessionRecords(osSession))
        if (session->Direction == kSwitchIncomingDirection && IsTransportOpen(*session))
            return;
    const auto network = InterProcessNetworkInstance.Get();
    if (!network)
        return;
    network->SetDisconnectExpected(osSession, IPCHandler::kDesktopProcess, expectedFlag);
    network->SetDisconnectExpected(osSession, IPCHandler::kGuiProcess, expectedFlag);
    rdhelper::BCommand terminate(kControlTerminateProcess, rdhelper::BCommand::ClassIpcControl);
    network->SendBCommand(terminate, IPCHandler::kDesktopProcess, osSession, false);
}

bool SessionInformationManager::HasOpenSession(int32_t osSession)
{
    for (const auto& session : OSSessionRecords(osSession))
        if (IsTransportOpen(*session))
            return true;
    return false;
}

} // namespace rdnetwork
