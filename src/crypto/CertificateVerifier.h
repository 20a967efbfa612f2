// Whether a certificate was signed by an expected CA certificate: it must pass the validator, name
// that CA as its signed signer, and carry a signature that the CA's key verifies. Every failure,
// also an exception from below, is a logged false.
#pragma once

#include <memory>

namespace rdencrypt {

class Certificate;
class CertificateValidator;

class CertificateVerifier {
public:
    static bool Verify(const Certificate& candidate, const Certificate& caCertificate,
                       const std::shared_ptr<CertificateValidator>& validator);
};

} // namespace rdencrypt
