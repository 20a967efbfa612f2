#include "crypto/CertificateMutable.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/LittleEndian.h"
#include "crypto/CryptoKeyRSA.h"

namespace rdencrypt {

namespace {

// BCommand has no removal: rebuilt from its wire form without the one parameter.
rdhelper::BCommand Without(const rdhelper::BCommand& command, uint8_t removed)
{
    const rdhelper::ByteArrayTuple wire = command.Serialize();
    const uint8_t* bytes = wire.data.get();
    rdhelper::BCommand rebuilt(command.GetType());
    uint32_t pos = rdhelper::BCommand::HeaderSize;
    for (uint32_t i = 0, count = bytes[1]; i < count; ++i) {
        const uint8_t id = bytes[pos];
        const uint32_t length = rdhelper::ReadLittleEndian<uint32_t>(bytes + pos + 1);
        pos += rdhelper::BCommand::EntryHeaderSize;
        if (id != removed) {
            if (length)
                rebuilt.SetParam(id, bytes + pos, static_cast<int32_t>(length));
            else
                rebuilt.SetEmptyParam(id);
        }
        pos += length;
    }
    return rebuilt;
}

} // namespace

CertificateMutable::CertificateMutable()
{
    auto command = std::make_shared<rdhelper::BCommand>(kCommandType);
    command->SetParamU8(rdhelper::BCommand::ParamCommandClass, kCommandClass);
    Adopt(std::move(command));
    MarkFieldSigned(ParamSignedFields);
}

CertificateMutable::CertificateMutable(const Certificate& source)
{
    auto command = std::make_shared<rdhelper::BCommand>();
    command->Deserialize(source.Serialize().GetTuple());
    Adopt(std::move(command));
    if (IsValid())
        MarkFieldSigned(ParamSignedFields);
}

CertificateMutable::CertificateMutable(const CertificateMutable& other)
    : Certificate(static_cast<const Certificate&>(other))
{
    CopyCommand(other);
}

CertificateMutable& CertificateMutable::operator=(const CertificateMutable& other)
{
    if (this != &other) {
        Certificate::operator=(static_cast<const Certificate&>(other));
        CopyCommand(other);
    }
    return *this;
}

void CertificateMutable::CopyCommand(const CertificateMutable& other)
{
    // Key, list and flag are those of the source already; only the command must be one's own.
    m_editable = other.m_editable ? std::make_shared<rdhelper::BCommand>(*other.m_editable) : nullptr;
    m_command = m_editable;
}

CertificateMutable::~CertificateMutable() = default;

void CertificateMutable::Adopt(std::shared_ptr<rdhelper::BCommand> command)
{
    // Key, list and flag come from the command as after parsing; an invalid one is dropped.
    Derive(command, true);
    if (m_command)
        m_editable = std::move(command);
}

rdhelper::BCommand& CertificateMutable::Editable()
{
    if (!m_editable)
        throw SecureNetworkException("CertificateMutable: !IsValid()");
    return *m_editable;
}

void CertificateMutable::MarkFieldSigned(uint8_t id)
{
    rdhelper::BCommand& command = Editable();
    if (m_signedFields.test(id))
        return;
    m_signedFields.set(id);
    std::vector<uint8_t> list;
    for (unsigned field = 0; field < m_signedFields.size(); ++field)
        if (m_signedFields.test(field))
            list.push_back(static_cast<uint8_t>(field));
    command.SetParam(ParamSignedFields, list.data(), static_cast<int32_t>(list.size()));
    // Also a signature that did not count (9 unlisted) goes: it covers a list that is gone.
    if (command.HasParam(ParamSignature))
        command = Without(command, ParamSignature);
    m_signed = false;
}

void CertificateMutable::SetCertificateType(uint32_t type)
{
    MarkFieldSigned(ParamCertificateType);
    Editable().SetParamU32(ParamCertificateType, type);
}

void CertificateMutable::SetCertificateID(const CertificateID& id)
{
    MarkFieldSigned(ParamCertificateID);
    Editable().SetParamGuid(ParamCertificateID, id);
}

void CertificateMutable::SetSignerID(const CertificateID& id)
{
    MarkFieldSigned(ParamSignerID);
    Editable().SetParamGuid(ParamSignerID, id);
}

void CertificateMutable::SetHalvornID(uint32_t id)
{
    MarkFieldSigned(ParamHalvornID);
    Editable().SetParamU32(ParamHalvornID, id);
}

void CertificateMutable::SetProviderIDs(const std::vector<uint32_t>& ids)
{
    MarkFieldSigned(ParamProviderIDs);
    if (ids.empty())
        return;
    std::vector<uint8_t> bytes(ids.size() * 4);
    for (size_t i = 0; i < ids.size(); ++i)
        rdhelper::WriteLittleEndian<uint32_t>(bytes.data() + 4 * i, ids[i]);
    Editable().SetParam(ParamProviderIDs, bytes.data(), static_cast<int32_t>(bytes.size()));
}

void CertificateMutable::SetPublicKey(const std::shared_ptr<CryptoKey>& key)
{
    MarkFieldSigned(ParamPublicKey);
    if (!key)
        throw CryptoException("CertificateMutable::SetPublicKey: no key", CryptoKey::kErrorInvalidKey);
    const rdhelper::ByteBuffer packed = key->ExportEncryptionKey();
    Editable().SetParamByteBuffer(ParamPublicKey, packed, true);
    m_publicKey = std::make_shared<CryptoKeyRSA>(packed);
}

void CertificateMutable::SetSignature(const rdhelper::ByteBuffer& signature)
{
    Editable().SetParamByteBuffer(ParamSignature, signature, true);
    m_signed = true;
}

} // namespace rdencrypt
