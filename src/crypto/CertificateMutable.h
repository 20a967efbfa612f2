// A certificate under construction: the creator and the certification authority set its fields
// and its signature. Setting a field that is not yet listed as signed lists it and drops an
// existing signature; changing a listed field keeps the signature, which then no longer verifies.
// Belongs to one thread at a time.
#pragma once

#include "crypto/Certificate.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace rdencrypt {

class CertificateMutable : public Certificate {
public:
    // A new certificate of type 18 and class 15 whose list holds 9 alone.
    CertificateMutable();
    // An editable copy of its own; lists 9 (dropping a signature that did not cover it). Throws
    // SecureNetworkException for an invalid source.
    explicit CertificateMutable(const Certificate& source);
    CertificateMutable(const CertificateMutable& other);
    CertificateMutable& operator=(const CertificateMutable& other);
    ~CertificateMutable() override;

    void MarkFieldSigned(uint8_t id);

    void SetCertificateType(uint32_t type);
    void SetCertificateID(const CertificateID& id);
    void SetSignerID(const CertificateID& id);
    void SetHalvornID(uint32_t id);
    // An empty list writes nothing but is still listed.
    void SetProviderIDs(const std::vector<uint32_t>& ids);
    // Stores the public part only. Throws CryptoException for a key that is no RSA key.
    void SetPublicKey(const std::shared_ptr<CryptoKey>& key);
    // Marks nothing.
    void SetSignature(const rdhelper::ByteBuffer& signature);

private:
    rdhelper::BCommand& Editable();
    void Adopt(std::shared_ptr<rdhelper::BCommand> command);
    void CopyCommand(const CertificateMutable& other);

    // The same object as the base's command.
    std::shared_ptr<rdhelper::BCommand> m_editable;
};

} // namespace rdencrypt
