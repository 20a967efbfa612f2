#include "crypto/CertificationAuthority.h"

#include "core/CException.h"
#include "crypto/CertificateMutable.h"
#include "crypto/CertificateValidator.h"
#include "crypto/SignatureRSA.h"

#include <boost/format.hpp>

namespace rdencrypt {

CertificationAuthority::CertificationAuthority(const Certificate& caCertificate, std::shared_ptr<CryptoKey> signingKey)
    : m_caCertificate(caCertificate), m_signingKey(std::move(signingKey))
{
}

Certificate CertificationAuthority::SignCertificate(const Certificate& certificate,
                                                    const std::shared_ptr<CertificateValidator>& validator)
{
    if (!validator || !validator->Validate(certificate))
        throw CertificateException("CertificationAuthority::SignCertificate: invalid Certificate to sign",
                                   kErrorInvalidCertificate);
    CertificateMutable signed_(certificate);
    signed_.SetSignerID(m_caCertificate.GetCertificateID().value);
    try {
        SignatureRSA_SHA2_512 signature(m_signingKey);
        signed_.SetSignature(signature.Sign(signed_.GetSignableBytes()));
    } catch (const CryptoException& e) {
        const boost::format text("CertificationAuthority::SignCertificate: could not sign Certificate (Error: %1%)");
        throw CertificateException((boost::format(text) % e.what()).str(), kErrorSigning);
    }
    return Certificate(signed_);
}

} // namespace rdencrypt
