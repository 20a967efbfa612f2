#include "session/CSRPPasswordHelper.h"

#include "core/CException.h"
#include "core/LittleEndian.h"
#include "core/TextConversion.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/PlatformSerialNumber.h"
#include "crypto/RandomBytes.h"
#include "crypto/SRP.h"
#include "ipc/Base64.h"
#include "ipc/PlatformHelpers.h"
#include "session/ClientSettingsKeys.h"
#include "settings/ISettings.h"

#include <cryptopp/sha.h>

#include <cstring>

namespace rdclientbase {
namespace {

// A view of `length` bytes at `offset` that shares the packed array.
rdhelper::ByteArrayTuple Slice(const rdhelper::ByteArrayTuple& packed, uint64_t offset, uint32_t length)
{
    if (length == 0)
        return {};
    return {length, std::shared_ptr<uint8_t[]>(packed.data, packed.data.get() + offset)};
}

} // namespace

bool CSRPPasswordHelper::IsVerifierValid(const SRPVerifierRecord& record)
{
    return !record.verifier.empty() && !record.salt.empty();
}

rdhelper::ByteArrayTuple CSRPPasswordHelper::SerializeVerifier(const SRPVerifierRecord& record)
{
    if (!IsVerifierValid(record))
        throw rdhelper::CSerializationException();
    const uint64_t size = uint64_t(2) * LengthFieldSize + record.verifier.length + record.salt.length;
    if (size > UINT32_MAX)
        throw rdhelper::CSerializationException();
    rdhelper::ByteArrayTuple packed = rdhelper::ByteArrayTuple::Allocate(static_cast<uint32_t>(size));
    uint8_t* out = packed.data.get();
    rdhelper::WriteLittleEndian(out, record.verifier.length);
    std::memcpy(out + LengthFieldSize, record.verifier.data.get(), record.verifier.length);
    out += LengthFieldSize + record.verifier.length;
    rdhelper::WriteLittleEndian(out, record.salt.length);
    std::memcpy(out + LengthFieldSize, record.salt.data.get(), record.salt.length);
    return packed;
}

SRPVerifierRecord CSRPPasswordHelper::DeserializeVerifier(const rdhelper::ByteArrayTuple& packed)
{
    const uint64_t total = packed.length;
    if (total < 2 * LengthFieldSize)
        throw rdhelper::CSerializationException();
    const uint8_t* in = packed.data.get();
    const uint32_t verifierLength = rdhelper::ReadLittleEndian<uint32_t>(in);
    const uint64_t saltField = LengthFieldSize + uint64_t(verifierLength);
    if (saltField + LengthFieldSize > total)
        throw rdhelper::CSerializationException();
    const uint32_t saltLength = rdhelper::ReadLittleEndian<uint32_t>(in + saltField);
    if (saltField + LengthFieldSize + saltLength != total)
        throw rdhelper::CSerializationException();
    return {Slice(packed, LengthFieldSize, verifierLength), Slice(packed, saltField + LengthFieldSize, saltLength)};
}

StoredSRPPassword CSRPPasswordHelper::DeserializePassword(const rdhelper::ByteArrayTuple& packed)
{
    SRPVerifierRecord record = DeserializeVerifier(packed);
    return {std::move(record.salt), std::move(record.verifier)};
}

std::wstring CSRPPasswordHelper::HashIdentifier(const std::wstring& identifier)
{
    const std::string utf8 = rdhelper::WStringToUtf8(identifier);
    uint8_t digest[CryptoPP::SHA512::DIGESTSIZE];
    CryptoPP::SHA512().CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(utf8.data()), utf8.size());
    return rdhelper::Utf8ToWString(rdhelper::Base64Encode(digest, sizeof digest));
}

std::wstring CSRPPasswordHelper::GetMyIdentifier(const rdhelper::ISettings& settings)
{
    if (rdhelper::IsOrvatineModule() && rdhelper::HasCustomDesign() &&
        !settings.GetByteArray(ClientSettingsKeys::kCOVPasswordData).empty()) {
        const std::wstring id = settings.GetString(ClientSettingsKeys::kCOVPasswordId);
        if (!id.empty())
            return id;
        RD_LOG(rdhelper::LogLevel::Critical,
               L"CSRPPasswordHelper::GetMyIdentifier: COV with predefined password without srp identifier");
    }
    std::wstring source = settings.GetString(L"MIDAttractionGUID");
    if (source.empty())
        source = rdhelper::GetPlatformSerialNumber();
    if (source.empty()) {
        RD_LOG(rdhelper::LogLevel::Warning, L"CSRPPasswordHelper::GetMyIdentifier: using fallback");
        const std::wstring stored = settings.GetString(kSRPPasswordMachineIdentifier);
        if (!stored.empty())
            return stored;
        uint32_t number = 0;
        rdencrypt::FillRandomBytes(&number, sizeof number);
        source = std::to_wstring(number);
    }
    return HashIdentifier(std::to_wstring(rdhelper::GetPlatformCode()) + source);
}

rdhelper::ByteArrayTuple CSRPPasswordHelper::StorePassword(const std::wstring& password, rdhelper::ISettings& settings)
{
    const std::wstring identifier = GetMyIdentifier(settings);
    if (password.empty())
        return {};
    const rdhelper::ByteArrayTuple salt = rdencrypt::CreateRandomBytes(StoredSaltSize);
    const rdhelper::ByteBuffer verifier =
        rdencrypt::SRP::CreatePasswordVerifier(rdhelper::ByteBuffer(salt.data.get(), salt.length), identifier, password);
    if (verifier.IsEmpty() || salt.empty())
        return {};
    rdhelper::ByteArrayTuple packed = SerializeVerifier({verifier.GetTuple(), salt});
    if (!identifier.empty())
        settings.SetProperty(kSRPPasswordMachineIdentifier, identifier, false, rdhelper::ChangedByLogic);
    return packed;
}

} // namespace rdclientbase
