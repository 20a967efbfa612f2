/*
 * Holds what the negotiation versions share: it filters the partner's commands, checks the
 * confirmation against the session's encryption status and passes the result to the stored
 * callable. Commands enter through the filter connected by ConnectFilter; a refusal, a failure or
 * a confirmation in the wrong status ends in ReportResult(false).
 */
#include "network/EncryptionNegotiationBase.h"

#include "core/CCommand.h"
#include "core/Logging.h"
#include "network/CCommandReceiver.h"
#include "network/CCommandSender.h"
#include "network/CInterProcessNetwork.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"

#include <boost/format.hpp>

namespace rdnetwork {

namespace {

constexpr const wchar_t* kBaseClass = L"NegotiateEncryptionBase";

} // namespace

NegotiateEncryptionBase::NegotiateEncryptionBase(const std::shared_ptr<RDSessionInformation>& session, uint32_t role,
                                                 Finished finished)
    : m_Session(*session), m_WeakSession(session), m_Role(role), m_Finished(std::move(finished))
{
    // Only the initiator sets this here; for a responder the status must come from elsewhere
    // before a confirmation is accepted.
    if (role == kRoleInitiator)
        m_Session.EncryptionStatus = kStatusAwaitingConfirmation;
}

NegotiateEncryptionBase::~NegotiateEncryptionBase() = default;

void NegotiateEncryptionBase::ConnectFilter(const std::shared_ptr<NegotiateEncryptionBase>& self)
{
    RDSessionInformation& session = self->m_Session;
    if (!session.CCommandReceiverMember)
        return;
    // The slot captures a plain pointer because a captured shared_ptr would keep the negotiation
    // alive for as long as it stays connected.
    NegotiateEncryptionBase* raw = self.get();
    CCommandReceiver::Filter::slot_type slot(
        [raw](const rdhelper::CCommand& command) { return raw->ReceivedEncryptCommand(command); });
    // The signal holds the object only while it calls the slot; once the owner has let go, the
    // slot is skipped and dropped.
    slot.track_foreign(std::weak_ptr<NegotiateEncryptionBase>(self));
    self->m_Filter = session.CCommandReceiverMember->FilterSignal.connect(slot, boost::signals2::at_back);
}

bool NegotiateEncryptionBase::ReceivedEncryptCommand(const rdhelper::CCommand& command)
{
    switch (command.GetType()) {
    case kCmdRequestNoEncryption:
        RD_LOG(rdhelper::LogLevel::Error,
               LogPrefix(kBaseClass, L"ReceivedEncryptCommand") + L"CMD_REQUESTNOENCRYPTION rejected!");
        ReportResult(false);
        return true;
    case kCmdEncryptionRequestFailed:
        RD_LOG(rdhelper::LogLevel::Error, LogPrefix(kBaseClass, L"ReceivedEncryptCommand") +
                                              L"Encryption failed by partner, terminating session");
        ReportResult(false);
        return true;
    case kCmdConfirmEncryption:
        // The result is dropped on purpose of the filter's contract: true means the command was
        // consumed, even when the confirmation was refused.
        CmdConfirmEncryption();
        return true;
    default:
        return false;
    }
}

bool NegotiateEncryptionBase::CmdConfirmEncryption()
{
    // Read once, so that the check and the log message see the same value.
    const uint32_t status = m_Session.EncryptionStatus.load();
    if (status != kStatusAwaitingConfirmation) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"CmdConfirmEncryption: invalid encryption status %1%") % status);
        ReportResult(false);
        return false;
    }
    // Without the network object only the status message is skipped; the confirmation still
    // counts.
    if (const auto network = InterProcessNetworkInstance.Get())
        network->SendStatusMessage(m_Session.OSSessionID, 0, kTextEncryptActivated, std::wstring(), std::wstring());
    RD_LOG(rdhelper::LogLevel::Info, L"Encryption confirmed by partner");
    return true;
}

void NegotiateEncryptionBase::ReportResult(bool success)
{
    // The callable is taken out before it runs, so a second or nested report finds nothing: two
    // failure commands in a row call it once. The explicit null is needed because a moved-from
    // std::function has an unspecified value.
    Finished finished = std::move(m_Finished);
    m_Finished = nullptr;
    if (finished)
        finished(success);
}

void NegotiateEncryptionBase::SendNegotiationCommand(const rdhelper::CCommand& command)
{
    // Without a sender the command is dropped, and the caller gets no sign of it.
    if (m_Session.CCommandSenderMember)
        m_Session.CCommandSenderMember->Send(command, {}, {}, CCommandSender::kSelectorActive);
}

std::wstring NegotiateEncryptionBase::LogPrefix(const wchar_t* className, const wchar_t* method) const
{
    // With remote session 42 and method CmdX, the base class gives
    // "NegotiateEncryptionBase[42]::CmdX(): ".
    return (boost::wformat(L"%1%[%2%]::%3%(): ") % className % m_Session.RemoteSessionID % method).str();
}

} // namespace rdnetwork
