// Whether a certificate has the fields that a CA certificate or a machine certificate must have,
// and lists them as signed. Validators keep per-call scratch state: one object checks one
// certificate at a time. Whether the signature is genuine is CertificateVerifier's question.
#pragma once

#include <cstdint>
#include <vector>

namespace rdencrypt {

class Certificate;

class CertificateValidator {
public:
    virtual ~CertificateValidator();

    // The checks every certificate must pass, then those of the kind.
    bool Validate(const Certificate& candidate);
    // Whether the candidate being validated lists the field.
    bool IsFieldListed(uint8_t id) const;

protected:
    virtual bool ValidateSpecific(const Certificate& candidate) = 0;

private:
    // The candidate's signed-field list, sorted.
    std::vector<uint8_t> m_listed;
};

class CertificateValidatorCA : public CertificateValidator {
protected:
    bool ValidateSpecific(const Certificate& candidate) override;
};

// A machine certificate for one Halvorn ID whose additional IDs all belong to the allowed ones.
class CertificateValidatorMachine : public CertificateValidator {
public:
    CertificateValidatorMachine(uint32_t halvornId, std::vector<uint32_t> allowedIds);

protected:
    bool ValidateSpecific(const Certificate& candidate) override;

private:
    uint32_t m_halvornId;
    std::vector<uint32_t> m_allowedIds;
};

} // namespace rdencrypt
