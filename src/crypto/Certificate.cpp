#include "crypto/Certificate.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/Guid.h"
#include "core/LittleEndian.h"
#include "core/Logging.h"
#include "crypto/CertificateMutable.h"
#include "crypto/CryptoKeyRSA.h"

#include <cstring>
#include <ostream>

namespace rdencrypt {

namespace {

const wchar_t* TypeName(uint32_t type)
{
    switch (type) {
    case CERT_INVALID: return L"CERT_INVALID";
    case CERT_CA: return L"CERT_CA";
    case CERT_MACHINE: return L"CERT_MACHINE";
    case CERT_ACCOUNT: return L"CERT_ACCOUNT";
    default: return nullptr;
    }
}

std::wstring Braced(const CertificateID& id)
{
    return rdhelper::GuidToString(id, rdhelper::GuidBraced);
}

} // namespace

Certificate::Certificate() = default;

Certificate::Certificate(const rdhelper::ByteBuffer& serialized)
{
    auto command = std::make_shared<rdhelper::BCommand>();
    try {
        command->Deserialize(serialized.GetTuple());
    } catch (const std::exception& e) {
        if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Error)
            rdhelper::LogException(L"Certificate::Certificate, error parsing Certificate", e);
        *command = rdhelper::BCommand();
    }
    Derive(std::move(command));
}

Certificate::Certificate(const CertificateMutable& source)
{
    *this = source;
}

Certificate& Certificate::operator=(const CertificateMutable& source)
{
    // A snapshot of the mutable's parameters (the bytes are shared, not copied), so that a later
    // change of the mutable cannot make this certificate's derived fields stale.
    const Certificate& base = source;
    Derive(base.m_command ? std::make_shared<const rdhelper::BCommand>(*base.m_command) : nullptr);
    return *this;
}

Certificate::~Certificate() = default;

void Certificate::Drop()
{
    m_command.reset();
    m_publicKey.reset();
    m_signedFields.reset();
    m_signed = false;
}

void Certificate::Derive(std::shared_ptr<const rdhelper::BCommand> command, bool keyOptional)
{
    Drop();
    m_command = std::move(command);
    if (!IsValid()) {
        Drop();
        return;
    }
    try {
        if (!keyOptional || m_command->HasParam(ParamPublicKey))
            m_publicKey = std::make_shared<CryptoKeyRSA>(m_command->GetParamByteBuffer(ParamPublicKey));
    } catch (const std::exception& e) {
        if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Error)
            rdhelper::LogException(L"Certificate::Certificate: Invalid public key: ", e);
        Drop();
        return;
    }
    for (uint8_t id : m_command->GetParam(ParamSignedFields))
        m_signedFields.set(id);
    m_signed = m_command->GetParam(ParamSignature).length != 0 && m_signedFields.test(ParamSignedFields);
}

bool Certificate::IsValid() const
{
    if (!m_command || m_command->GetType() != kCommandType)
        return false;
    const rdhelper::ByteArrayTuple commandClass = m_command->GetParam(rdhelper::BCommand::ParamCommandClass);
    return commandClass.length == 1 && commandClass.data[0] == kCommandClass;
}

const rdhelper::BCommand& Certificate::Command(const char* what) const
{
    if (!IsValid())
        throw SecureNetworkException(std::string(what) + ": !IsValid()");
    return *m_command;
}

bool Certificate::IsFieldSigned(uint8_t id) const
{
    return m_signed && m_signedFields.test(id);
}

CertificateField<CertificateID> Certificate::GetCertificateID() const
{
    return {Command("GetCertificateID").GetParamGuid(ParamCertificateID).value, IsFieldSigned(ParamCertificateID)};
}

CertificateField<std::shared_ptr<CryptoKeyRSA>> Certificate::GetPublicKey() const
{
    Command("GetPublicKey");
    return {m_publicKey, IsFieldSigned(ParamPublicKey)};
}

CertificateField<uint32_t> Certificate::GetCertificateType() const
{
    return {Command("GetCertificateType").GetParamU32(ParamCertificateType).value, IsFieldSigned(ParamCertificateType)};
}

CertificateField<CertificateID> Certificate::GetSignerID() const
{
    return {Command("GetSignerID").GetParamGuid(ParamSignerID).value, IsFieldSigned(ParamSignerID)};
}

CertificateField<std::vector<uint8_t>> Certificate::GetSingedFields() const
{
    const rdhelper::ByteArrayTuple list = Command("GetSingedFields").GetParam(ParamSignedFields);
    return {std::vector<uint8_t>(list.begin(), list.end()), IsFieldSigned(ParamSignedFields)};
}

rdhelper::ByteBuffer Certificate::GetSignature() const
{
    return Command("GetSignature").GetParamByteBuffer(ParamSignature);
}

rdhelper::ByteBuffer Certificate::GetSignableBytes() const
{
    return SerializeSignedFields(Command("GetSignableBytes"), ParamSignedFields);
}

rdhelper::ByteBuffer Certificate::Serialize() const
{
    const rdhelper::ByteArrayTuple bytes = Command("Certificate::Serialize").Serialize();
    return rdhelper::ByteBuffer(bytes.data, bytes.length, true);
}

std::wstring Certificate::Mark(uint8_t id) const
{
    return IsFieldSigned(id) ? L"(s)" : L"(u)";
}

std::wstring Certificate::ToString() const
{
    if (!IsValid())
        return L"Invalid Certificate";
    const uint32_t type = GetCertificateType().value;
    const wchar_t* name = TypeName(type);
    std::wstring text = L" Certificate: Type: " + (name ? std::wstring(name) : std::to_wstring(type)) +
                        Mark(ParamCertificateType);
    text += L" ID: " + Braced(GetCertificateID().value) + Mark(ParamCertificateID);
    text += L" Signer: " + Braced(GetSignerID().value) + Mark(ParamSignerID);
    text += L" Signed Fields:";
    const std::vector<uint8_t> fields = GetSingedFields().value;
    for (size_t i = 0; i < fields.size(); ++i)
        text += (i ? L"," : L"") + std::to_wstring(fields[i]);
    text += Mark(ParamSignedFields);
    // A mutable that has no key yet prints type 0.
    const uint32_t keyType = m_publicKey ? m_publicKey->GetKeyType() : 0;
    const bool wrapping = m_publicKey && m_publicKey->IsWrappingKey();
    text += L" Key: Type:" + std::to_wstring(keyType) + L" Wrap: " + (wrapping ? L"1" : L"0") + Mark(ParamPublicKey);
    return text;
}

std::wostream& operator<<(std::wostream& out, const Certificate& certificate)
{
    return out << certificate.ToString();
}

rdhelper::ByteBuffer SerializeSignedFields(const rdhelper::BCommand& command, uint8_t listParam)
{
    const rdhelper::ByteArrayTuple list = command.GetParam(listParam);
    uint64_t total = 0;
    for (uint8_t id : list)
        total += rdhelper::BCommand::EntryHeaderSize + command.GetParam(id).length;
    // A command that parsed holds at most 255 parameters of less than 2 GiB each, listed at most
    // 255 times over; only a built one could exceed what one buffer holds.
    if (total > UINT32_MAX)
        throw rdhelper::CException("SerializeSignedFields: signed fields too large");
    rdhelper::ByteBuffer out(static_cast<uint32_t>(total));
    uint8_t* p = out.GetData().get();
    for (uint8_t id : list) {
        const rdhelper::ByteArrayTuple param = command.GetParam(id);
        *p++ = id;
        rdhelper::WriteLittleEndian<uint32_t>(p, param.length);
        p += 4;
        if (param.length)
            std::memcpy(p, param.data.get(), param.length);
        p += param.length;
    }
    return out;
}

} // namespace rdencrypt
