// The stream cipher of the older session encryption: AES-256 in OFB mode over session and meeting
// data, with two independent key contexts. A packet's stream position restarts the key stream from
// an IV that carries the position, so packets decrypt independently of those before them.
#pragma once

#include "crypto/CSymmetricEncryption.h"

#include <array>
#include <cstdint>
#include <memory>

namespace rdhelper {

class CAESEncryption : public CSymmetricEncryption {
public:
    static constexpr uint32_t KeySize = 32;
    static constexpr uint32_t IvSize = 16;
    // Key material: the key, then the IV.
    static constexpr uint32_t KeyMaterialSize = KeySize + IvSize;

    CAESEncryption();
    ~CAESEncryption() override;

    // The clone shares both contexts' key streams with this object; its peer keys are a copy.
    std::shared_ptr<CSymmetricEncryption> Clone() const override;
    uint32_t GetKeySize() const override { return KeySize; }
    bool Crypt(uint8_t* data, uint32_t length, uint64_t position) override;
    bool Crypt2(uint8_t* data, uint32_t length, uint64_t position) override;
    bool SetKey(const uint8_t* material, uint32_t length) override;
    bool SetKey2(const uint8_t* material, uint32_t length) override;
    bool GetKey(uint8_t* out, uint32_t& length) const override;
    bool GetKey2(uint8_t* out, uint32_t& length) const override;
    void GenerateKeys() override;

private:
    struct KeyStream;
    struct Context {
        std::shared_ptr<KeyStream> cipher;
        std::shared_ptr<const std::array<uint8_t, KeySize>> key;
        std::shared_ptr<const std::array<uint8_t, IvSize>> iv;
    };

    static bool Crypt(Context& context, uint8_t* data, uint32_t length, uint64_t position);
    static bool SetKey(Context& context, const uint8_t* material, uint32_t length);
    static bool GetKey(const Context& context, uint8_t* out, uint32_t& length);

    Context m_first;
    Context m_second;
};

} // namespace rdhelper
