// Makes new certificates: type, a fresh ID, the public key (a new key pair when none is given) and
// the fields of the kind, optionally self-signed. The front asks CertificateCreatorMachine for the
// machine certificate that it sends to the certificate provider.
#pragma once

#include "crypto/Certificate.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace rdencrypt {

class CertificateValidator;

class CertificateCreator {
public:
    virtual ~CertificateCreator();

    // The key may be empty: a new 2048-bit wrapping key pair is generated. The result holds the
    // key when it has its private part. Throws CertificateException when self-signing fails and
    // CryptoException for a key that is no RSA key.
    virtual CertificateData Create(bool selfSign, std::shared_ptr<CryptoKey> key);

    virtual void AddFields(CertificateMutable& certificate) = 0;
    virtual uint32_t GetType() = 0;
    virtual std::shared_ptr<CertificateValidator> CreateValidator() = 0;
};

class CertificateCreatorMachine : public CertificateCreator {
public:
    CertificateCreatorMachine(uint32_t halvornId, std::vector<uint32_t> additionalIds);

    void AddFields(CertificateMutable& certificate) override;
    uint32_t GetType() override;
    std::shared_ptr<CertificateValidator> CreateValidator() override;

private:
    uint32_t m_halvornId;
    std::vector<uint32_t> m_additionalIds;
};

} // namespace rdencrypt
