// Reads arbitrary bytes as a certificate and as a validity record, as they arrive from the
// certificate provider and from peers. Input: a 16-bit little-endian length, that many bytes of
// certificate, the rest a validity record. On a certificate that parses every accessor, the text
// form, the machine view, the validators and the verifier run; on one that does not, every
// accessor throws its SecureNetworkException. Any other exception, or a crash, is a finding.
#include "core/CException.h"
#include "core/CLogging.h"
#include "crypto/Certificate.h"
#include "crypto/CertificateMachine.h"
#include "crypto/CertificateMutable.h"
#include "crypto/CertificateRoots.h"
#include "crypto/CertificateValidator.h"
#include "crypto/CertificateValidityResult.h"
#include "crypto/CertificateVerifier.h"
#include "crypto/CryptoKeyRSA.h"
#include "../support/QuietLogging.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

using namespace rdencrypt;
using rdhelper::ByteBuffer;

// The test root, read once.
const Certificate& Root()
{
    static const Certificate root = GetRootCertificate(true);
    return root;
}

void ExpectInvalid(const std::function<void()>& accessor)
{
    try {
        accessor();
    } catch (const SecureNetworkException&) {
        return;
    }
    std::abort();
}

void ReadInvalid(const Certificate& certificate)
{
    const CertificateMachine machine(certificate);
    ExpectInvalid([&] { certificate.GetCertificateID(); });
    ExpectInvalid([&] { certificate.GetPublicKey(); });
    ExpectInvalid([&] { certificate.GetCertificateType(); });
    ExpectInvalid([&] { certificate.GetSignerID(); });
    ExpectInvalid([&] { certificate.GetSingedFields(); });
    ExpectInvalid([&] { certificate.GetSignature(); });
    ExpectInvalid([&] { certificate.GetSignableBytes(); });
    ExpectInvalid([&] { certificate.Serialize(); });
    ExpectInvalid([&] { machine.GetHalvornID(); });
    ExpectInvalid([&] { machine.GetProviderIDs(); });
    ExpectInvalid([&] { CertificateMutable copy(certificate); });
    if (certificate.ToString() != L"Invalid Certificate")
        std::abort();
    if (machine.ToString() != L"Invalid Certificate No Machine Data")
        std::abort();
}

void ReadValid(const Certificate& certificate)
{
    certificate.GetCertificateID();
    if (!certificate.GetPublicKey().value)
        std::abort();
    certificate.GetCertificateType();
    certificate.GetSignerID();
    certificate.GetSingedFields();
    certificate.GetSignature();
    certificate.GetSignableBytes();
    certificate.ToString();
    const ByteBuffer serialized = certificate.Serialize();
    const Certificate again(serialized);
    if (!again.IsValid() || again.Serialize() != serialized)
        std::abort();
    if (again.GetSignableBytes() != certificate.GetSignableBytes())
        std::abort();

    const CertificateMachine machine(certificate);
    machine.ToString();
    std::vector<uint32_t> allowed;
    uint32_t halvornId = 0;
    if (machine.IsValid()) {
        halvornId = machine.GetHalvornID().value;
        allowed = machine.GetProviderIDs().value;
    }
    CertificateValidatorCA().Validate(certificate);
    CertificateValidatorMachine(halvornId, allowed).Validate(certificate);
    const auto ca = std::make_shared<CertificateValidatorCA>();
    const auto machineValidator = std::make_shared<CertificateValidatorMachine>(halvornId, allowed);
    CertificateVerifier::Verify(certificate, certificate, ca);
    CertificateVerifier::Verify(certificate, certificate, machineValidator);
    CertificateVerifier::Verify(certificate, Root(), ca);

    CertificateMutable copy(certificate);
    copy.SetHalvornID(halvornId + 1);
    copy.SetProviderIDs(allowed);
    if (!Certificate(copy).IsValid())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    // Nothing is formatted for the log either: the dump of the bytes left after a certificate's
    // fields was a fifth of the time (the command reader's own target covers it).
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Room for a certificate and a record; a larger key only makes each import slower.
    if (size < 2 || size > 3000)
        return 0;
    const size_t certificateLength = std::min<size_t>(data[0] | (data[1] << 8), size - 2);
    const ByteBuffer certificateBytes(data + 2, static_cast<uint32_t>(certificateLength));
    const ByteBuffer recordBytes(data + 2 + certificateLength, static_cast<uint32_t>(size - 2 - certificateLength));

    const Certificate certificate(certificateBytes);
    if (certificate.IsValid())
        ReadValid(certificate);
    else
        ReadInvalid(certificate);

    // The certificate as its own CA lets a record about it get as far as its time and signature.
    const CertificateValidityResult record(recordBytes);
    const boost::posix_time::ptime reference(boost::gregorian::date(2030, 1, 1));
    record.Check(certificate, certificate, reference);
    record.Check(certificate, Root(), reference);
    record.Check(certificate, certificate, boost::posix_time::ptime(boost::posix_time::not_a_date_time));
    return 0;
}
