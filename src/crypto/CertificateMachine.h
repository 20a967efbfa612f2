// The machine view of a certificate: its Halvorn ID and the additional IDs it answers for. Only a
// valid certificate of type CERT_MACHINE is a valid CertificateMachine.
#pragma once

#include "crypto/Certificate.h"

#include <cstdint>
#include <vector>

namespace rdencrypt {

class CertificateMachine : public Certificate {
public:
    CertificateMachine() = default;
    explicit CertificateMachine(const rdhelper::ByteBuffer& serialized);
    explicit CertificateMachine(const Certificate& certificate);

    // Both throw SecureNetworkException when invalid.
    CertificateField<uint32_t> GetHalvornID() const;
    // Four bytes per ID; a remainder of 1 to 3 bytes is ignored.
    CertificateField<std::vector<uint32_t>> GetProviderIDs() const;

    std::wstring ToString() const override;

private:
    void DropUnlessMachine();
};

} // namespace rdencrypt
