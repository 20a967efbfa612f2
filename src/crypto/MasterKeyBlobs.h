// The master servers' public keys (exchange and signature, production and test) in the 148-byte
// public-key blob form that the legacy key exchange loads for the master connection. The program
// ships defaults; the settings may replace them process-wide at start-up.
#pragma once

#include <cstdint>
#include <vector>

namespace rdhelper {

struct MasterKeyBlobs {
    std::vector<uint8_t> exchange;
    std::vector<uint8_t> signature;

    static MasterKeyBlobs Default(bool testKeys);
    // A copy taken under a lock.
    static MasterKeyBlobs Current(bool testKeys);
    static void SetCurrent(bool testKeys, MasterKeyBlobs blobs);
};

} // namespace rdhelper
