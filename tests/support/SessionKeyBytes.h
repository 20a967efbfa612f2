// Byte forms the session-key tests compare and feed: a cipher's key material, a byte tuple of
// given bytes, and this machine's exported public key of one kind.
#pragma once

#include "core/ByteArrayTuple.h"
#include "crypto/CAESEncryption.h"
#include "crypto/CEncryption.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace rdtest {

inline std::vector<uint8_t> KeyMaterial(const rdhelper::CAESEncryption& cipher)
{
    std::vector<uint8_t> out(rdhelper::CAESEncryption::KeyMaterialSize);
    uint32_t length = uint32_t(out.size());
    EXPECT_TRUE(cipher.GetKey(out.data(), length));
    return out;
}

inline rdhelper::ByteArrayTuple Tuple(const std::vector<uint8_t>& bytes)
{
    auto tuple = rdhelper::ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), tuple.data.get());
    return tuple;
}

inline std::vector<uint8_t> OwnPublicBlob(int kind)
{
    std::vector<uint8_t> blob(rdhelper::CEncryption::PublicKeyBlobSize);
    uint32_t length = uint32_t(blob.size());
    EXPECT_TRUE(rdhelper::CEncryption::ExportPublicKey(kind, blob.data(), length));
    blob.resize(length);
    return blob;
}

} // namespace rdtest
