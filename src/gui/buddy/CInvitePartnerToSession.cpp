#include "gui/buddy/CInvitePartnerToSession.h"

#include "core/BCommand.h"
#include "core/Logging.h"

#include <boost/format.hpp>

namespace rdgui {

void CInvitePartnerToSession::ReceivedPelloquinParticipantRequest(const rdhelper::BCommand& command)
{
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"CInvitePartnerToSession::ReceivedPelloquinParticipantRequest: request %1% from %2% not "
                          L"taken, no session logic") %
               command.GetParamU32(kParamRequestId).value % command.GetParamU32(kParamAskerId).value);
}

void CInvitePartnerToSession::ReceivedPelloquinAnswer(const rdhelper::BCommand& answer)
{
    RD_LOG(rdhelper::LogLevel::Warning,
           boost::wformat(L"CInvitePartnerToSession::ReceivedPelloquinAnswer(): Received unknown requestID %1%") %
               answer.GetParamU32(kParamRequestId).value);
}

} // namespace rdgui
