// The agreement on a session's key with the partner, common to both negotiation versions: it
// listens to the session's incoming transport commands through a filter slot, handles the
// partner's confirmation, its failure notice and a request for no encryption, and reports the
// outcome once to its owner, the session's routing handler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>

namespace rdhelper {
class CCommand;
}

namespace rdnetwork {

class RDSessionInformation;

class EncryptionNegotiation : public std::enable_shared_from_this<EncryptionNegotiation> {  // one negotiation of one session; owned through shared_ptr
public:
    using Finished = std::function<void(bool success)>;

    static constexpr uint32_t kVersion1 = 1;
    static constexpr uint32_t kVersion2 = 2;
    static constexpr uint32_t kRoleInitiator = 1;
    static constexpr uint32_t kRoleResponder = 2;

    // Values of the record's EncryptionStatus.
    static constexpr uint32_t kStatusNoKey = 0;
    static constexpr uint32_t kStatusKeyInPlace = 1;
    static constexpr uint32_t kStatusSetBySessionSetUp = 2;
    static constexpr uint32_t kStatusAwaitingConfirmation = 3;

    // Transport commands of the negotiation.
    static constexpr uint16_t kCmdRequestEncryption = 93;
    static constexpr uint16_t kCmdConfirmEncryption = 94;
    static constexpr uint16_t kCmdEncryptionRequestFailed = 95;
    static constexpr uint16_t kCmdRequestNoEncryption = 96;
    static constexpr uint16_t kCmdRequestEncryption2 = 114;

    // Status message of the initiator when the partner confirms.
    static constexpr const wchar_t* kTextEncryptActivated = L"IDS_STATUS_ENCRYPT_ACTIVATED";

    // version 1 or 2; role 1 initiator (the active side), 2 responder. Any other version, or no
    // session, gives an empty pointer and connects nothing. The caller keeps the only owning
    // pointer; once it lets go, the filter slot is gone too.
    static std::shared_ptr<EncryptionNegotiation> Create(uint32_t version,
                                                         const std::shared_ptr<RDSessionInformation>& session,
                                                         uint32_t role, Finished finished);
    virtual ~EncryptionNegotiation();
    EncryptionNegotiation(const EncryptionNegotiation&) = delete;
    EncryptionNegotiation& operator=(const EncryptionNegotiation&) = delete;

    virtual void RequestEncryption() = 0;  // the initiator starts
    // Called through the session receiver's filter; true when the command was taken.
    virtual bool ReceivedEncryptCommand(const rdhelper::CCommand& command);
    // The partner's confirmation; true when the initiator was waiting for it.
    virtual bool CmdConfirmEncryption();

    uint32_t GetRole() const { return m_Role; }

protected:
    EncryptionNegotiation(const std::shared_ptr<RDSessionInformation>& session, uint32_t role, Finished finished);

    // Takes the callback out before calling it, so that only the first report counts; the owner's
    // callback may release this object, so nothing of it may be touched afterwards.
    void ReportResult(bool success);
    // Sends a negotiation command on the active carrier, without completions.
    void SendNegotiationCommand(const rdhelper::CCommand& command);
    // "Class[remote session ID]::Method(): " for the log lines.
    std::wstring LogPrefix(const wchar_t* className, const wchar_t* method) const;

    RDSessionInformation& m_Session;
    // For completions that must hold the record.
    const std::weak_ptr<RDSessionInformation> m_WeakSession;
    const uint32_t m_Role;

private:
    void ConnectFilter(const std::shared_ptr<EncryptionNegotiation>& self);

    Finished m_Finished;
    boost::signals2::scoped_connection m_Filter;
};

} // namespace rdnetwork
