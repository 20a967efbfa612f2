// The certificates of the secure channel: an RSA public key bound to an identity of the routing
// network and signed by a certification authority, carried as a BCommand of type 18 in class 15
// whose numbered parameters are the fields. Certificate is the read-only view that the handshake,
// the front and the validators use; CertificateMachine and CertificateMutable build on it.
#pragma once

#include "core/ByteBuffer.h"

#include <boost/uuid/uuid.hpp>

#include <bitset>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rdencrypt {

class CryptoKey;
class CryptoKeyRSA;
class CertificateMutable;

enum CertificateType : uint32_t {
    CERT_INVALID = 0,
    CERT_CA = 1,
    CERT_MACHINE = 2,
    CERT_ACCOUNT = 3,
};

// A field's value and whether the signature claims to cover it (not whether it verifies).
template <class T>
struct CertificateField {
    T value{};
    bool isSigned = false;
};

using CertificateID = boost::uuids::uuid;

class Certificate {
public:
    static constexpr uint8_t kCommandType = 18;
    static constexpr uint8_t kCommandClass = 15;

    static constexpr uint8_t ParamCertificateID = 1;  // 16 bytes
    static constexpr uint8_t ParamPublicKey = 2;      // packed public RSA key
    static constexpr uint8_t ParamCertificateType = 3; // u32
    static constexpr uint8_t ParamHalvornID = 4;      // u32
    static constexpr uint8_t ParamProviderIDs = 5;    // u32 each
    static constexpr uint8_t ParamSignerID = 8;       // 16 bytes
    static constexpr uint8_t ParamSignedFields = 9;   // one byte per parameter ID
    static constexpr uint8_t ParamSignature = 10;     // RSA-PSS over SerializeSignedFields

    // Empty and invalid.
    Certificate();
    // Parses a serialized certificate; never throws. Malformed bytes, a wrong type or class, or a
    // key that does not import give an invalid certificate (and a log line).
    explicit Certificate(const rdhelper::ByteBuffer& serialized);
    // Takes the mutable's fields as they are now, derived again as after parsing.
    Certificate(const CertificateMutable& source);
    Certificate& operator=(const CertificateMutable& source);
    Certificate(const Certificate&) = default;
    Certificate& operator=(const Certificate&) = default;
    virtual ~Certificate();

    bool IsValid() const;

    // These throw SecureNetworkException on an invalid certificate. Fields of the wrong length
    // read as zero.
    CertificateField<CertificateID> GetCertificateID() const;
    CertificateField<std::shared_ptr<CryptoKeyRSA>> GetPublicKey() const;
    CertificateField<uint32_t> GetCertificateType() const;
    CertificateField<CertificateID> GetSignerID() const;
    // The IDs of parameter 9 in stored order.
    CertificateField<std::vector<uint8_t>> GetSingedFields() const;
    rdhelper::ByteBuffer GetSignature() const;
    // The bytes the signature covers.
    rdhelper::ByteBuffer GetSignableBytes() const;
    rdhelper::ByteBuffer Serialize() const;

    // For log lines; "Invalid Certificate" for an invalid one.
    virtual std::wstring ToString() const;
    bool IsFieldSigned(uint8_t id) const;

protected:
    // Shares the command and derives key, field set and signed flag from it; an invalid command
    // or one whose key does not import leaves the certificate invalid. A certificate still being
    // built may lack its key (keyOptional).
    void Derive(std::shared_ptr<const rdhelper::BCommand> command, bool keyOptional = false);
    void Drop();
    // Throws SecureNetworkException with "<what>: !IsValid()" when invalid.
    const rdhelper::BCommand& Command(const char* what) const;
    // "(s)" or "(u)".
    std::wstring Mark(uint8_t id) const;

    // Null while invalid; never changed through this class.
    std::shared_ptr<const rdhelper::BCommand> m_command;
    std::shared_ptr<CryptoKeyRSA> m_publicKey;
    std::bitset<256> m_signedFields;
    bool m_signed = false;
};

std::wostream& operator<<(std::wostream& out, const Certificate& certificate);

// The bytes every signature of the secure channel covers: for each ID listed in `listParam`, in
// list order and with repeats, the ID, the parameter's length (u32) and its bytes (an absent one
// with length 0). An absent or empty list gives an empty buffer.
rdhelper::ByteBuffer SerializeSignedFields(const rdhelper::BCommand& command, uint8_t listParam);

// A certificate together with its private key; the key is empty when it is not held.
struct CertificateData {
    Certificate certificate;
    std::shared_ptr<CryptoKey> privateKey;
};

} // namespace rdencrypt
