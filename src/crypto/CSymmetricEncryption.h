// Base of the symmetric session ciphers of the older session encryption: an object with two key
// contexts that crypts packets in place at a given stream position. CAESEncryption implements it.
#pragma once

#include "crypto/CEncryption.h"

#include <cstdint>
#include <memory>

namespace rdhelper {

class CSymmetricEncryption : public CEncryption {
public:
    ~CSymmetricEncryption() override = default;

    virtual std::shared_ptr<CSymmetricEncryption> Clone() const = 0;
    virtual uint32_t GetKeySize() const = 0;
    // First and second context. Position 0 continues the key stream; any other value restarts it there.
    virtual bool Crypt(uint8_t* data, uint32_t length, uint64_t position) = 0;
    virtual bool Crypt2(uint8_t* data, uint32_t length, uint64_t position) = 0;
    virtual bool SetKey(const uint8_t* material, uint32_t length) = 0;
    virtual bool SetKey2(const uint8_t* material, uint32_t length) = 0;
    virtual bool GetKey(uint8_t* out, uint32_t& length) const = 0;
    virtual bool GetKey2(uint8_t* out, uint32_t& length) const = 0;
    virtual void GenerateKeys() = 0;
};

} // namespace rdhelper
