#include "settings/CStorageEncrypted.h"

#include "core/CException.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "crypto/StoredBytesAES.h"

#include <cryptopp/sha.h>

#include <boost/format.hpp>

#include <cstring>

namespace rdhelper {

namespace {

constexpr uint32_t kBlockSize = 16;
constexpr uint32_t kMaxIntVectorCount = 1073741822;

bool UsesPerSettingKey(const PropertyFlags& flags)
{
    return (flags.type & PropertyType::StorageMarker256) != 0;
}

void PutUInt32(uint8_t* out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetUInt32(const uint8_t* in)
{
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

// The characters as 32-bit little-endian units, then one zero unit.
ByteArrayTuple StringPlaintext(const std::wstring& value)
{
    ByteArrayTuple plain = ByteArrayTuple::Allocate(static_cast<uint32_t>((value.size() + 1) * 4));
    for (size_t i = 0; i < value.size(); ++i)
        PutUInt32(plain.data.get() + 4 * i, static_cast<uint32_t>(value[i]));
    return plain;
}

std::wstring StringFromPlaintext(const ByteArrayTuple& plain)
{
    const uint32_t units = plain.length / 4;
    std::wstring text;
    for (uint32_t i = 0; i + 1 < units; ++i) {  // the last whole unit is the terminator
        const uint32_t unit = GetUInt32(plain.data.get() + 4 * i);
        if (unit == 0)
            break;
        text.push_back(static_cast<wchar_t>(unit));
    }
    return text;
}

ByteArrayTuple IntVectorPlaintext(const std::vector<int32_t>& value)
{
    ByteArrayTuple plain = ByteArrayTuple::Allocate(static_cast<uint32_t>((value.size() + 1) * 4));
    PutUInt32(plain.data.get(), static_cast<uint32_t>(value.size()));
    for (size_t i = 0; i < value.size(); ++i)
        PutUInt32(plain.data.get() + 4 * (i + 1), static_cast<uint32_t>(value[i]));
    return plain;
}

} // namespace

ByteArrayTuple CStorageEncrypted::KeyForName(const std::wstring& key)
{
    CryptoPP::SHA256 hash;
    const std::string pepper = StoredBytesKey::Current().KeyNamePepper();
    hash.Update(reinterpret_cast<const CryptoPP::byte*>(pepper.data()), pepper.size());
    for (wchar_t c : key) {
        uint8_t unit[4];
        PutUInt32(unit, static_cast<uint32_t>(c));
        hash.Update(unit, sizeof unit);
    }
    ByteArrayTuple digest = ByteArrayTuple::Allocate(CryptoPP::SHA256::DIGESTSIZE);
    hash.Final(digest.data.get());
    return digest;
}

ByteArrayTuple CStorageEncrypted::EncryptByteArray(const std::wstring& key, const ByteArrayTuple& plain,
                                                   const PropertyFlags& flags)
{
    if (UsesPerSettingKey(flags)) {
        try {
            return EncryptByteArrayWithPadding(plain, KeyForName(key));
        } catch (const CEncryptionError& e) {
            if (GetLogLevel() <= LogLevel::Error)
                LogException(L"CStorageEncrypted::SaveCryptedByteArray", e);
            throw;
        }
    }
    uint32_t length = plain.length;
    std::shared_ptr<uint8_t[]> cipher = EncryptStoredBytes(plain.data.get(), length, 0);
    if (plain.length != 0 && !cipher)
        throw CEncryptionError("CStorageEncrypted::SaveCryptedByteArray: encryption failed");
    return ByteArrayTuple(length, std::move(cipher));
}

std::optional<ByteArrayTuple> CStorageEncrypted::DecryptByteArray(const std::wstring& key, const ByteArrayTuple& cipher,
                                                                  const PropertyFlags& flags)
{
    if (cipher.empty())
        return ByteArrayTuple();
    if (cipher.length % kBlockSize != 0)
        throw CException("CStorageEncrypted::LoadCryptedByteArray(): invalid length");
    if (UsesPerSettingKey(flags)) {
        try {
            return DecryptByteArrayWithPadding(cipher, KeyForName(key));
        } catch (const CEncryptionError& e) {
            if (GetLogLevel() <= LogLevel::Error)
                LogException(L"CStorageEncrypted::LoadCryptedByteArray", e);
            return std::nullopt;
        }
    }
    return ByteArrayTuple(cipher.length, DecryptStoredBytes(cipher.data.get(), cipher.length, 0));
}

void CStorageEncrypted::SaveCryptedByteArray(const std::wstring& key, const ByteArrayTuple& value,
                                             const PropertyFlags& flags)
{
    WriteByteArray(key, EncryptByteArray(key, value, flags));
}

std::optional<ByteArrayTuple> CStorageEncrypted::LoadCryptedByteArray(const std::wstring& key,
                                                                      const PropertyFlags& flags)
{
    std::optional<ByteArrayTuple> cipher = ReadByteArray(key);
    if (!cipher)
        return std::nullopt;
    try {
        return DecryptByteArray(key, *cipher, flags);
    } catch (const CException& e) {
        if (GetLogLevel() <= LogLevel::Error)
            LogException(L"CStorageEncrypted::LoadCryptedByteArray: DecryptByteArray()", e);
        return std::nullopt;
    }
}

void CStorageEncrypted::SaveCryptedString(const std::wstring& key, const std::wstring& value,
                                          const PropertyFlags& flags)
{
    SaveCryptedByteArray(key, StringPlaintext(value), flags);
}

std::optional<std::wstring> CStorageEncrypted::LoadCryptedString(const std::wstring& key, const PropertyFlags& flags)
{
    std::optional<ByteArrayTuple> plain = LoadCryptedByteArray(key, flags);
    if (!plain)
        return std::nullopt;
    return StringFromPlaintext(*plain);
}

void CStorageEncrypted::SaveCryptedIntVector(const std::wstring& key, const std::vector<int32_t>& value,
                                             const PropertyFlags& flags)
{
    SaveCryptedByteArray(key, IntVectorPlaintext(value), flags);
}

std::optional<std::vector<int32_t>> CStorageEncrypted::LoadCryptedIntVector(const std::wstring& key,
                                                                           const PropertyFlags& flags)
{
    std::optional<ByteArrayTuple> plain = LoadCryptedByteArray(key, flags);
    if (!plain)
        return std::nullopt;
    const uint32_t n = plain->length;
    if (n < 4 || n % 4 != 0) {
        RD_LOG(LogLevel::Warning, L"CStorageEncrypted::LoadCryptedIntVector(): invalid length");
        return std::nullopt;
    }
    const uint32_t count = GetUInt32(plain->data.get());
    if (count > kMaxIntVectorCount || uint64_t(n) < 4 * uint64_t(count) + 4) {
        RD_LOG(LogLevel::Error, L"CStorageEncrypted::LoadCryptedIntVector(): inconsistent data");
        return std::nullopt;
    }
    std::vector<int32_t> values(count);
    for (uint32_t i = 0; i < count; ++i)
        values[i] = static_cast<int32_t>(GetUInt32(plain->data.get() + 4 * (i + 1)));
    return values;
}

void CStorageEncrypted::SaveCryptedStringVector(const std::wstring& key, const std::vector<std::wstring>& value,
                                                const PropertyFlags& flags)
{
    std::vector<ByteArrayTuple> ciphers;
    ciphers.reserve(value.size());
    for (const std::wstring& text : value)
        ciphers.push_back(EncryptByteArray(key, WStringToUtf16Buffer(text, false), flags));
    WriteByteArrayVector(key, ciphers);
}

std::optional<std::vector<std::wstring>> CStorageEncrypted::LoadCryptedStringVector(const std::wstring& key,
                                                                                   const PropertyFlags& flags)
{
    std::optional<std::vector<ByteArrayTuple>> ciphers = ReadByteArrayVector(key);
    if (!ciphers)
        return std::nullopt;
    std::vector<std::wstring> values;
    values.reserve(ciphers->size());
    try {
        for (const ByteArrayTuple& cipher : *ciphers) {
            std::optional<ByteArrayTuple> plain = DecryptByteArray(key, cipher, flags);
            if (!plain)
                return std::nullopt;  // a damaged element spoils the list; the default stays
            std::wstring text = Utf16BufferToWString(*plain, false);
            values.push_back(text.substr(0, text.find(L'\0')));
        }
    } catch (const CException& e) {
        if (GetLogLevel() <= LogLevel::Error)
            LogException(L"CStorageEncrypted::LoadCryptedStringVector(): DecryptByteArray(): ", e);
        return std::nullopt;
    }
    return values;
}

void CStorageEncrypted::SaveCryptedByteArrayVector(const std::wstring& key, const std::vector<ByteArrayTuple>& value,
                                                   const PropertyFlags& flags)
{
    std::vector<ByteArrayTuple> ciphers;
    ciphers.reserve(value.size());
    for (const ByteArrayTuple& element : value)
        ciphers.push_back(EncryptByteArray(key, element, flags));
    WriteByteArrayVector(key, ciphers);
}

std::optional<std::vector<ByteArrayTuple>> CStorageEncrypted::LoadCryptedByteArrayVector(const std::wstring& key,
                                                                                        const PropertyFlags& flags)
{
    std::optional<std::vector<ByteArrayTuple>> ciphers = ReadByteArrayVector(key);
    if (!ciphers)
        return std::nullopt;
    std::vector<ByteArrayTuple> values;
    values.reserve(ciphers->size());
    try {
        for (const ByteArrayTuple& cipher : *ciphers) {
            std::optional<ByteArrayTuple> plain = DecryptByteArray(key, cipher, flags);
            if (!plain)
                return std::nullopt;  // a damaged element spoils the list; the default stays
            values.push_back(std::move(*plain));
        }
    } catch (const CException& e) {
        if (GetLogLevel() <= LogLevel::Error)
            LogException(L"CStorageEncrypted::LoadCryptedByteArrayVector(): DecryptByteArray(): ", e);
        return std::nullopt;
    }
    return values;
}

} // namespace rdhelper
