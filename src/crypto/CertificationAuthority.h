// Signs certificates with a CA key: the certificate authority's own operation, which this program
// uses to self-sign a new machine certificate before sending it to the certificate provider, and
// which the tests' provider uses to issue certificates.
#pragma once

#include "crypto/Certificate.h"

#include <memory>

namespace rdencrypt {

class CertificateValidator;

class CertificationAuthority {
public:
    static constexpr int32_t kErrorInvalidCertificate = 1;
    static constexpr int32_t kErrorSigning = 2;

    // The signing key holds its private part.
    CertificationAuthority(const Certificate& caCertificate, std::shared_ptr<CryptoKey> signingKey);

    // A copy that names this CA as its signer and carries a fresh signature over the fields it
    // lists. Throws CertificateException: code 1 when the validator rejects the certificate, code 2
    // when signing fails.
    Certificate SignCertificate(const Certificate& certificate, const std::shared_ptr<CertificateValidator>& validator);

private:
    Certificate m_caCertificate;
    std::shared_ptr<CryptoKey> m_signingKey;
};

} // namespace rdencrypt
