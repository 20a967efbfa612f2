#include "crypto/CertificateVerifier.h"

#include "core/CException.h"
#include "core/Logging.h"
#include "crypto/Certificate.h"
#include "crypto/CertificateValidator.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/SignatureRSA.h"

#include <boost/format.hpp>

namespace rdencrypt {

namespace {

bool VerifyChecked(const Certificate& candidate, const Certificate& caCertificate, CertificateValidator& validator)
{
    using rdhelper::LogLevel::Error;
    if (!validator.Validate(candidate)) {
        RD_LOG(Error,
               boost::wformat(L"CertificateVerifier::Verify: Not all required fields are signed: candidate:%1%") %
                   candidate.ToString());
        return false;
    }
    if (!caCertificate.IsValid()) {
        RD_LOG(Error, L"CertificateVerifier::Verify: invalid CA Certificate");
        return false;
    }
    const CertificateField<CertificateID> signer = candidate.GetSignerID();
    if (!signer.isSigned || signer.value != caCertificate.GetCertificateID().value) {
        RD_LOG(Error, boost::wformat(L"CertificateVerifier::Verify: Certificate not signed by expected CA-Certificate: "
                                     L"candidate:%1% ca:%2%") %
                          candidate.ToString() % caCertificate.ToString());
        return false;
    }
    SignatureRSA_SHA2_512 signature(caCertificate.GetPublicKey().value);
    return signature.Verify(candidate.GetSignableBytes(), candidate.GetSignature());
}

} // namespace

bool CertificateVerifier::Verify(const Certificate& candidate, const Certificate& caCertificate,
                                 const std::shared_ptr<CertificateValidator>& validator)
{
    if (!validator)
        return false;
    try {
        return VerifyChecked(candidate, caCertificate, *validator);
    } catch (const CryptoException& e) {
        if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Error)
            rdhelper::LogException(L"CertificateVerifier::Verify: Verification failed with CryptoException:", e);
    } catch (const SecureNetworkException& e) {
        if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Error)
            rdhelper::LogException(L"CertificateVerifier::Verify: Verification failed with SecureNetworkException:", e);
    }
    return false;
}

} // namespace rdencrypt
