// The validity record that the certification authority issues for a certificate, its answer to a
// revocation check: until when the certificate counts as valid, signed with the CA's key. The
// handshake and the front check the own and the peer's record with Check.
#pragma once

#include "core/ByteBuffer.h"

#include <cstdint>
#include <memory>

namespace boost::posix_time {
class ptime;
}

namespace rdhelper {
class BCommand;
}

namespace rdencrypt {

class Certificate;

class CertificateValidityResult {
public:
    static constexpr uint8_t ParamValidUntil = 1;   // ISO 8601 basic text, "yyyymmddThhmmss[.ffffff]"
    static constexpr uint8_t ParamCertificateID = 2; // of the certificate the record is about
    static constexpr uint8_t ParamSignedFields = 3;
    static constexpr uint8_t ParamIssuerID = 4;      // ID of the issuing CA certificate
    static constexpr uint8_t ParamSignature = 5;

    // Bytes that do not parse give an empty record, which never passes.
    explicit CertificateValidityResult(const rdhelper::ByteBuffer& serialized);
    ~CertificateValidityResult();

    // True when the record is about `certificate`, was issued and signed by `caCertificate`, which
    // also signed the certificate, covers fields 1 to 4 and is valid at `reference` (valid-until
    // not earlier). Every failure is a false, logged but for an empty record.
    bool Check(const Certificate& certificate, const Certificate& caCertificate,
               const boost::posix_time::ptime& reference) const;

private:
    std::shared_ptr<const rdhelper::BCommand> m_command;
};

} // namespace rdencrypt
