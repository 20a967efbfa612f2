// The public moduli of the two master keys of the stored-data encryption, to which secret keys are
// exported so that the holder of the private halves can recover them. The program ships defaults;
// the settings may replace them process-wide.
#pragma once

#include <cstdint>
#include <string>

namespace rdencrypt {

class StoredDataMasterKeys {
public:
    static constexpr uint32_t kCount = 2;
    static constexpr const char* kPublicExponent = "65537";
    static constexpr unsigned kMinimumModulusBits = 1024;

    // The shipped modulus of index 0 or 1 as decimal text; empty for other indexes.
    static std::string Default(uint32_t index);
    // A copy taken under a lock; empty for other indexes.
    static std::string Current(uint32_t index);
    // False, and nothing changes, unless the index is 0 or 1 and `modulus` is the decimal text of
    // a modulus of at least 1024 bits that makes an RSA public key with the exponent 65537.
    static bool SetCurrent(uint32_t index, const std::string& modulus);
};

} // namespace rdencrypt
