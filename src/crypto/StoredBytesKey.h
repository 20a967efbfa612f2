// Key material of the stored-bytes ciphers: the 16-byte key and initialisation vector of the older
// form, and a pepper mixed into the per-setting keys of the encrypted settings values. The program
// ships defaults; the settings replace them process-wide at start-up.
#pragma once

#include "core/ByteArrayTuple.h"

#include <array>
#include <cstdint>
#include <string>

namespace rdhelper {

class StoredBytesKey {
public:
    using Block = std::array<uint8_t, 16>;

    // The shipped key and IV and an empty pepper.
    StoredBytesKey();

    const Block& Key() const { return m_key; }
    const Block& Iv() const { return m_iv; }
    // Bytes hashed in front of a setting's name to make its per-setting key; empty by default,
    // which keeps values written with the plain name readable.
    const std::string& KeyNamePepper() const { return m_pepper; }

    // The key of a non-zero value: its 4 bytes (least significant first), then the first 12
    // bytes of Key(). Value 0 selects Key() itself.
    Block KeyForValue(uint32_t value) const;

    // False (and nothing changes) unless both are exactly 16 bytes.
    bool SetKeyAndIv(const ByteArrayTuple& key, const ByteArrayTuple& iv);
    void SetKeyNamePepper(std::string pepper) { m_pepper = std::move(pepper); }

    // The process-wide material that the ciphers use; a copy taken under a lock.
    static StoredBytesKey Current();
    static void SetCurrent(const StoredBytesKey& key);

private:
    Block m_key;
    Block m_iv;
    std::string m_pepper;
};

} // namespace rdhelper
