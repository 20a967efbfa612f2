#include "crypto/CertificateValidityResult.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/Logging.h"
#include "crypto/Certificate.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/SignatureRSA.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace rdencrypt {

namespace {

using rdhelper::LogLevel::Error;

int Digits(const std::string& text, size_t pos, size_t count)
{
    int value = 0;
    for (size_t i = pos; i < pos + count; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

bool AllDigits(const std::string& text, size_t pos, size_t count)
{
    return pos + count <= text.size() &&
           std::all_of(text.begin() + pos, text.begin() + pos + count, [](char c) { return c >= '0' && c <= '9'; });
}

// The basic ISO form the date-time library writes: eight digits of date, "T", six digits of time,
// optionally a fraction after "." or ",". Nothing else, not even its special values, is a time.
boost::posix_time::ptime ParseValidUntil(const std::string& text)
{
    const size_t t = text.find('T');
    if (t == std::string::npos)
        throw std::invalid_argument("no 'T' in \"" + text + "\"");
    const size_t timeLength = text.size() - t - 1;
    if (t != 8 || !AllDigits(text, 0, 8))
        throw std::invalid_argument("bad date in \"" + text + "\"");
    if (timeLength == 0)
        throw std::invalid_argument("no time in \"" + text + "\"");
    if (!AllDigits(text, t + 1, 6))
        throw std::invalid_argument("bad time in \"" + text + "\"");
    const size_t fraction = t + 7;
    int64_t fractionalSeconds = 0;
    if (fraction < text.size()) {
        const size_t digits = text.size() - fraction - 1;
        if ((text[fraction] != '.' && text[fraction] != ',') || digits == 0 || !AllDigits(text, fraction + 1, digits))
            throw std::invalid_argument("bad fraction in \"" + text + "\"");
        const auto precision = static_cast<size_t>(boost::posix_time::time_duration::num_fractional_digits());
        for (size_t i = 0; i < precision; ++i)
            fractionalSeconds = fractionalSeconds * 10 + (i < digits ? text[fraction + 1 + i] - '0' : 0);
    }
    const int hours = Digits(text, t + 1, 2);
    const int minutes = Digits(text, t + 3, 2);
    const int seconds = Digits(text, t + 5, 2);
    if (hours > 23 || minutes > 59 || seconds > 59)
        throw std::out_of_range("time of day out of range in \"" + text + "\"");
    // Throws std::out_of_range for a day that does not exist.
    const boost::gregorian::date date(static_cast<unsigned short>(Digits(text, 0, 4)),
                                      static_cast<unsigned short>(Digits(text, 4, 2)),
                                      static_cast<unsigned short>(Digits(text, 6, 2)));
    return {date, boost::posix_time::time_duration(hours, minutes, seconds, fractionalSeconds)};
}

CertificateID ReadId(const rdhelper::BCommand& command, uint8_t id)
{
    return command.GetParamGuid(id).value;
}

} // namespace

CertificateValidityResult::CertificateValidityResult(const rdhelper::ByteBuffer& serialized)
{
    auto command = std::make_shared<rdhelper::BCommand>();
    try {
        command->Deserialize(serialized.GetTuple());
        m_command = std::move(command);
    } catch (const std::exception&) {
    }
}

CertificateValidityResult::~CertificateValidityResult() = default;

bool CertificateValidityResult::Check(const Certificate& certificate, const Certificate& caCertificate,
                                      const boost::posix_time::ptime& reference) const
{
    if (!m_command)
        return false;
    if (!certificate.IsValid()) {
        RD_LOG(Error, L"CertificateValidityResult::Check: certificate not valid");
        return false;
    }
    if (!caCertificate.IsValid()) {
        RD_LOG(Error, L"CertificateValidityResult::Check: No CA Certificate present");
        return false;
    }
    const CertificateID caId = caCertificate.GetCertificateID().value;
    if (ReadId(*m_command, ParamIssuerID) != caId || certificate.GetSignerID().value != caId ||
        ReadId(*m_command, ParamCertificateID) != certificate.GetCertificateID().value)
        return false;

    // Compared with a special value (no time known), any valid-until would pass.
    if (reference.is_special()) {
        RD_LOG(Error, L"CertificateValidityResult::Check: no reference time");
        return false;
    }
    try {
        if (ParseValidUntil(m_command->GetParamByteString(ParamValidUntil).value) < reference)
            return false;
    } catch (const std::exception& e) {
        if (rdhelper::GetLogLevel() <= Error)
            rdhelper::LogException(L"CertificateValidityResult::Check: Parsing of CARevocationCheckResult_ValidUntil "
                                   L"failed with exception:",
                                   e);
        return false;
    }

    try {
        SignatureRSA_SHA2_512 signature(caCertificate.GetPublicKey().value);
        if (!signature.Verify(rdencrypt::SerializeSignedFields(*m_command, ParamSignedFields),
                              m_command->GetParamByteBuffer(ParamSignature)))
            return false;
    } catch (const CryptoException& e) {
        if (rdhelper::GetLogLevel() <= Error)
            rdhelper::LogException(L"CertificateValidityResult::Check: Signaturecheck failed with:", e);
        return false;
    }

    const rdhelper::ByteArrayTuple listed = m_command->GetParam(ParamSignedFields);
    for (uint8_t required : {ParamValidUntil, ParamCertificateID, ParamSignedFields, ParamIssuerID})
        if (std::find(listed.begin(), listed.end(), required) == listed.end())
            return false;
    return true;
}

} // namespace rdencrypt
