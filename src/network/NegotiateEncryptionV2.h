// The second version of the session-key negotiation: the two sides run the secure channel's
// certificate handshake between their client IDs, each step tunnelled as one serialised command
// in a CMD_REQUESTENCRYPTION2 of the session itself, and split the handshake's key material into
// the two directions of the session cipher. Chosen by the routing handler when the partner
// announces it; the partner's identity is what its certificate proves.
#pragma once

#include "network/EncryptionNegotiationBase.h"
#include "network/SecureNetworkFactory.h"

#include <boost/system/error_code.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace rdhelper {
class BCommand;
class CCommand;
} // namespace rdhelper

namespace rdencrypt {
class SecureNetworkConnection;
}

namespace rdnetwork {

class NegotiateEncryptionV2 : public NegotiateEncryptionBase {
public:
    // Status message to the GUI when the handshake fails.
    static constexpr const wchar_t* kTextNegotiationFailed = L"IDS_STATUS_MSG_NOROUTE_Unknown";
    // The session's one secure connection; it is not in the channel's connection tables.
    static constexpr uint32_t kConnectionNumber = 1;
    // The transport command carries the serialised step with a 16-bit length.
    static constexpr uint32_t kMaxStepLength = 0xFFFF;
    // Each direction's unit: a 32-byte AES key and a 16-byte IV.
    static constexpr uint32_t kKeyUnitSize = 48;
    using KeyUnit = std::array<uint8_t, kKeyUnitSize>;

    using ReplyHandler = std::function<void(const boost::system::error_code&, const rdhelper::BCommand&)>;
    // Where a session's secure network front takes its settings, router path and state from: the
    // process's by default. Tests that run both partners in one process give each its own.
    using EnvironmentSource = std::function<SecureNetworkFactory::Environment(const RDSessionInformation&)>;
    static void SetEnvironmentSourceForTesting(EnvironmentSource source);

    // The negotiation with its secure connection to the partner's ID (the server side on the
    // responder) and the connection's state watched. Without a secure network environment it
    // reports failure once Create has returned.
    static std::shared_ptr<NegotiateEncryptionV2> Create(const std::shared_ptr<RDSessionInformation>& session,
                                                         uint32_t role, Finished finished);
    // Through Create only.
    NegotiateEncryptionV2(const std::shared_ptr<RDSessionInformation>& session, uint32_t role, Finished finished);
    ~NegotiateEncryptionV2() override;

    // The initiator's client hello.
    void RequestEncryption() override;
    // CMD_REQUESTENCRYPTION2 here, everything else to the base.
    bool ReceivedEncryptCommand(const rdhelper::CCommand& command) override;

    // The connection's sends to the partner: the step goes out tunnelled, and the partner's next
    // step is taken as its answer.
    void SendToPartner(const rdhelper::BCommand& command, ReplyHandler reply);

    // The two units of a handshake's key material: its first half, then its second, each
    // zero-filled to the unit's size.
    static std::array<KeyUnit, 2> SplitKeyMaterial(const uint8_t* material, uint32_t length);

    const std::shared_ptr<rdencrypt::SecureNetworkConnection>& GetConnection() const { return m_Connection; }

private:
    class SessionSecureNetwork;

    void Attach(const SecureNetworkFactory::Environment& environment);
    void CmdRequestEncryptionV2(const rdhelper::CCommand& command);
    void SendResponse(uint32_t length, const std::shared_ptr<uint8_t[]>& bytes);
    void CheckState();
    // The key units in place in the session's new cipher; false (logged) when the handshake
    // left nothing to use.
    bool InstallKeys();
    void LogNegotiationStep(const rdhelper::BCommand& command, bool sent) const;
    void LogStep(const wchar_t* line, const std::wstring& message) const;
    void PostFailure();

    std::shared_ptr<SessionSecureNetwork> m_Front;
    std::shared_ptr<rdencrypt::SecureNetworkConnection> m_Connection;
    std::mutex m_ReplyLock;
    ReplyHandler m_PendingReply;
    // The connection reports every later reset as well: only its first outcome counts.
    std::atomic<bool> m_Checked{false};
    // The partner's client hello was handed to the connection; on the session's strand.
    bool m_HelloTaken = false;
};

} // namespace rdnetwork
