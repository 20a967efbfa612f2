// The encrypted form of a string that the interface stores: its characters as 32-bit units with
// the closing zero unit, encrypted. Strings are written in AES-GCM under this computer's own key
// (a random key kept in a file only the user can read, which never travels with the settings)
// with a random IV; the older form, AES-CBC under the stored-bytes key of the settings, is still
// read.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace rdgui {

class StringEncryption {
public:
    static constexpr std::size_t kKeySize = 32;
    static constexpr std::size_t kIvSize = 12;
    static constexpr std::size_t kTagSize = 16;
    // The first bytes of the newer form: no older form starts with them and decrypts as well.
    static constexpr char kMagic[4] = {'R', 'D', 'S', 'G'};
    static constexpr const char* kKeyFileName = "stored-strings.key";

    // Magic, IV, cipher text, tag; empty when this computer's key cannot be had (logged).
    static rdhelper::ByteArrayTuple EncryptedData(const std::wstring& text);
    static rdhelper::ByteArrayTuple EncryptedData(const std::wstring& text, const uint8_t (&key)[kKeySize]);

    // Either form back to the string (up to its first zero unit); nothing for bytes that are
    // neither: a wrong length, a failed tag, or no zero unit.
    static std::optional<std::wstring> DecryptedString(const uint8_t* data, std::size_t length);
    static std::optional<std::wstring> DecryptedString(const uint8_t* data, std::size_t length,
                                                       const uint8_t (&key)[kKeySize]);

    // The older form, as it was written: the units with their zero, zero-padded AES-CBC under the
    // settings' stored-bytes key.
    static rdhelper::ByteArrayTuple LegacyEncryptedData(const std::wstring& text);

    // This computer's key: read from the key file in the user's data folder (or the given
    // folder), made there once (mode 0600) when missing. False when it cannot be had.
    static bool MachineKey(uint8_t (&key)[kKeySize], const std::filesystem::path& folder = {});
};

} // namespace rdgui
