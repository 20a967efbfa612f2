#include "crypto/CertificateValidator.h"

#include "crypto/CertificateMachine.h"
#include "crypto/CryptoKeyRSA.h"

#include <algorithm>

namespace rdencrypt {

CertificateValidator::~CertificateValidator() = default;

bool CertificateValidator::Validate(const Certificate& candidate)
{
    if (!candidate.IsValid() || candidate.GetCertificateType().value == CERT_INVALID)
        return false;
    const std::shared_ptr<CryptoKeyRSA> key = candidate.GetPublicKey().value;
    m_listed = candidate.GetSingedFields().value;
    std::sort(m_listed.begin(), m_listed.end());
    if (candidate.GetCertificateID().value.is_nil())
        return false;
    // A certificate carries the public part of a wrapping key, never a private part.
    if (!key || key->GetKeyType() != KeyTypeRSA || key->IsDecryptionKey() || !key->IsWrappingKey())
        return false;
    // The key must be signed too: otherwise whoever holds the certificate can put any key in it.
    if (!IsFieldListed(Certificate::ParamSignedFields) || !IsFieldListed(Certificate::ParamCertificateID) ||
        !IsFieldListed(Certificate::ParamPublicKey) || !IsFieldListed(Certificate::ParamCertificateType))
        return false;
    return ValidateSpecific(candidate);
}

bool CertificateValidator::IsFieldListed(uint8_t id) const
{
    return std::binary_search(m_listed.begin(), m_listed.end(), id);
}

bool CertificateValidatorCA::ValidateSpecific(const Certificate& candidate)
{
    return candidate.GetCertificateType().value == CERT_CA;
}

CertificateValidatorMachine::CertificateValidatorMachine(uint32_t halvornId, std::vector<uint32_t> allowedIds)
    : m_halvornId(halvornId), m_allowedIds(std::move(allowedIds))
{
    std::sort(m_allowedIds.begin(), m_allowedIds.end());
}

bool CertificateValidatorMachine::ValidateSpecific(const Certificate& candidate)
{
    if (candidate.GetCertificateType().value != CERT_MACHINE)
        return false;
    const CertificateMachine machine(candidate);
    const std::vector<uint32_t> additional = machine.GetProviderIDs().value;
    for (uint32_t id : additional)
        if (!std::binary_search(m_allowedIds.begin(), m_allowedIds.end(), id))
            return false;
    if (machine.GetHalvornID().value != m_halvornId || !IsFieldListed(Certificate::ParamHalvornID))
        return false;
    return IsFieldListed(Certificate::ParamProviderIDs) || additional.empty();
}

} // namespace rdencrypt
