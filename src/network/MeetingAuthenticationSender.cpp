/*
 * Turns one command into a CCommand and gives it to the session's command sender with the router
 * selector. Without a command sender the command is dropped and nothing is logged.
 */
#include "network/MeetingAuthenticationSender.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CException.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "network/CCommandSender.h"
#include "network/RDSessionInformation.h"

#include <boost/format.hpp>

namespace rdnetwork {

void MeetingAuthenticationSender::HandleBCommandInternal(rdhelper::BCommand& command)
{
    uint32_t size = 0;
    try {
        // Measured first, because measuring can throw and the limit check and the buffer both need
        // the number.
        size = command.GetWritableSize();
    } catch (const rdhelper::CException& e) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"MeetingAuthenticationSender[%1%]::HandleBCommandInternal(): %2% not sent: %3%") %
                   m_Session.RemoteSessionID % command.ToString() % rdhelper::Utf8ToWString(e.what()));
        return;
    }
    // Exactly 65535 bytes still go out; 65536 would no longer fit the 16 bits.
    if (size > kMaxSerializedSize) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"MeetingAuthenticationSender[%1%]::HandleBCommandInternal(): %2% not sent: %3% bytes "
                              L"exceed %4%") %
                   m_Session.RemoteSessionID % command.ToString() % size % kMaxSerializedSize);
        return;
    }
    if (!m_Session.CCommandSenderMember)
        return;
    rdhelper::CCommand wire;
    // The buffer starts uninitialised, so SerializeInto has to fill all of its size bytes.
    command.SerializeInto(wire.AssignUninitialised(rdhelper::CMD_MEETING_AUTHENTICATION, size));
    m_Session.CCommandSenderMember->Send(wire, {}, {}, CCommandSender::kSelectorRouter);
}

} // namespace rdnetwork
