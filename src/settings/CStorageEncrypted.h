// The encrypted operations of a settings storage, built on the plain byte-array operations of the
// same object: each value becomes a plaintext byte array, is encrypted with the older stored-bytes
// cipher (type bit 128) or with a per-setting AES key (type bit 256), and is stored as data.
#pragma once

#include "settings/StorageInterface.h"

#include <optional>

namespace rdhelper {

class CStorageEncrypted : public StorageInterface {
public:
    void SaveCryptedString(const std::wstring& key, const std::wstring& value, const PropertyFlags& flags) override;
    std::optional<std::wstring> LoadCryptedString(const std::wstring& key, const PropertyFlags& flags) override;
    void SaveCryptedByteArray(const std::wstring& key, const ByteArrayTuple& value, const PropertyFlags& flags) override;
    std::optional<ByteArrayTuple> LoadCryptedByteArray(const std::wstring& key, const PropertyFlags& flags) override;
    std::optional<std::vector<int32_t>> LoadCryptedIntVector(const std::wstring& key, const PropertyFlags& flags) override;
    void SaveCryptedIntVector(const std::wstring& key, const std::vector<int32_t>& value,
                              const PropertyFlags& flags) override;
    std::optional<std::vector<std::wstring>> LoadCryptedStringVector(const std::wstring& key,
                                                                     const PropertyFlags& flags) override;
    void SaveCryptedStringVector(const std::wstring& key, const std::vector<std::wstring>& value,
                                 const PropertyFlags& flags) override;
    // Each element encrypted on its own, as the elements of a text list are.
    std::optional<std::vector<ByteArrayTuple>> LoadCryptedByteArrayVector(const std::wstring& key,
                                                                          const PropertyFlags& flags) override;
    void SaveCryptedByteArrayVector(const std::wstring& key, const std::vector<ByteArrayTuple>& value,
                                    const PropertyFlags& flags) override;

    // Throws CEncryptionError when the per-setting cipher fails, so that nothing is stored.
    ByteArrayTuple EncryptByteArray(const std::wstring& key, const ByteArrayTuple& plain, const PropertyFlags& flags);
    // Nothing when the per-setting cipher refuses the data (logged). Throws CException for a
    // length that is not a whole number of blocks.
    std::optional<ByteArrayTuple> DecryptByteArray(const std::wstring& key, const ByteArrayTuple& cipher,
                                                   const PropertyFlags& flags);

    // The per-setting key: SHA-256 of the pepper and the name's characters as 32-bit
    // little-endian units.
    static ByteArrayTuple KeyForName(const std::wstring& key);
};

} // namespace rdhelper
