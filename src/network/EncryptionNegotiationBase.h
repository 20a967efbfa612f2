// What both negotiation versions share: the filter slot on the session's command receiver through
// which they see the partner's commands, the partner's confirmation, its failure notice and a
// request for no encryption, the initiator's waiting status, and the single result report.
#pragma once

#include "network/EncryptionNegotiation.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace rdhelper {
class CCommand;
}

namespace rdnetwork {

class NegotiateEncryptionBase : public EncryptionNegotiation,
                                public std::enable_shared_from_this<NegotiateEncryptionBase> {
public:
    // Status message of the initiator when the partner confirms.
    static constexpr const wchar_t* kTextEncryptActivated = L"IDS_STATUS_ENCRYPT_ACTIVATED";

    ~NegotiateEncryptionBase() override;
    NegotiateEncryptionBase(const NegotiateEncryptionBase&) = delete;
    NegotiateEncryptionBase& operator=(const NegotiateEncryptionBase&) = delete;

    // Connects the new negotiation's filter slot at the back of the session receiver's slots.
    static void ConnectFilter(const std::shared_ptr<NegotiateEncryptionBase>& negotiation);

    void RequestEncryption() override = 0;
    // Called through the session receiver's filter; true when the command was taken.
    virtual bool ReceivedEncryptCommand(const rdhelper::CCommand& command);
    // The partner's confirmation; true when the initiator was waiting for it.
    virtual bool CmdConfirmEncryption();

    uint32_t GetRole() const { return m_Role; }

protected:
    // Role 1 marks the record's status as waiting for the partner's confirmation.
    NegotiateEncryptionBase(const std::shared_ptr<RDSessionInformation>& session, uint32_t role, Finished finished);

    // Takes the callback out before calling it, so that only the first report counts; the owner's
    // callback may release this object, so nothing of it may be touched afterwards.
    void ReportResult(bool success);
    // Sends a negotiation command on the active carrier, without completions.
    void SendNegotiationCommand(const rdhelper::CCommand& command);
    // "Class[remote session ID]::Method(): " for the log lines.
    std::wstring LogPrefix(const wchar_t* className, const wchar_t* method) const;

    // Valid while the owner holds the negotiation, as the owner holds the record; calls that
    // come from elsewhere (the connection's completions) hold m_WeakSession first.
    RDSessionInformation& m_Session;
    // For completions that must hold the record.
    const std::weak_ptr<RDSessionInformation> m_WeakSession;
    const uint32_t m_Role;

private:
    Finished m_Finished;
    boost::signals2::scoped_connection m_Filter;
};

} // namespace rdnetwork
