#include "crypto/CertificateCreator.h"

#include "core/Guid.h"
#include "crypto/CertificateMutable.h"
#include "crypto/CertificateValidator.h"
#include "crypto/CertificationAuthority.h"
#include "crypto/CryptoKeyRSA.h"

namespace rdencrypt {

CertificateCreator::~CertificateCreator() = default;

CertificateData CertificateCreator::Create(bool selfSign, std::shared_ptr<CryptoKey> key)
{
    CertificateMutable certificate;
    certificate.SetCertificateType(GetType());
    certificate.SetCertificateID(rdhelper::CreateGuid());
    if (!key)
        key = std::make_shared<CryptoKeyRSA>(true);
    certificate.SetPublicKey(key);
    AddFields(certificate);
    if (selfSign) {
        const Certificate unsigned_(certificate);
        CertificationAuthority authority(unsigned_, key);
        certificate = CertificateMutable(authority.SignCertificate(unsigned_, CreateValidator()));
    }
    return {Certificate(certificate), key->IsDecryptionKey() ? key : nullptr};
}

CertificateCreatorMachine::CertificateCreatorMachine(uint32_t halvornId, std::vector<uint32_t> additionalIds)
    : m_halvornId(halvornId), m_additionalIds(std::move(additionalIds))
{
}

void CertificateCreatorMachine::AddFields(CertificateMutable& certificate)
{
    certificate.SetHalvornID(m_halvornId);
    if (!m_additionalIds.empty())
        certificate.SetProviderIDs(m_additionalIds);
}

uint32_t CertificateCreatorMachine::GetType()
{
    return CERT_MACHINE;
}

std::shared_ptr<CertificateValidator> CertificateCreatorMachine::CreateValidator()
{
    return std::make_shared<CertificateValidatorMachine>(m_halvornId, m_additionalIds);
}

} // namespace rdencrypt
