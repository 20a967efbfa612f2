// The packed form of an RSA key written straight from the layout (8-byte header, inner header of
// the three lengths, then n, e and d big-endian), so that tests can bring keys made elsewhere
// (by the library, or the private halves of built-in keys) into RSA key objects.
#pragma once

#include "core/ByteBuffer.h"
#include "crypto/CryptoKey.h"

#include <cryptopp/integer.h>

#include <cstdint>
#include <vector>

namespace rdtest {

// A zero `d` gives the public form.
inline rdhelper::ByteBuffer PackRsaKey(const CryptoPP::Integer& n, const CryptoPP::Integer& e,
                                       const CryptoPP::Integer& d, bool isWrappingKey)
{
    std::vector<uint8_t> out;
    const auto put16 = [&](size_t value) {
        out.push_back(static_cast<uint8_t>(value));
        out.push_back(static_cast<uint8_t>(value >> 8));
    };
    const auto putNumber = [&](const CryptoPP::Integer& number) {
        const size_t at = out.size();
        out.resize(at + number.MinEncodedSize());
        number.Encode(out.data() + at, number.MinEncodedSize());
    };
    const bool withPrivate = !d.IsZero();
    const size_t a = n.MinEncodedSize();
    const size_t b = e.MinEncodedSize();
    const size_t c = withPrivate ? d.MinEncodedSize() : 0;
    put16(8);
    put16(8 + a + b + c);
    put16((isWrappingKey ? rdencrypt::CryptoKey::kFlagWrappingKey : 0) |
          (withPrivate ? rdencrypt::CryptoKey::kFlagDecryptionPart : 0));
    put16(rdencrypt::KeyTypeRSA);
    for (size_t field : {size_t(8), a, b, c})
        put16(field);
    putNumber(n);
    putNumber(e);
    if (withPrivate)
        putNumber(d);
    return rdhelper::ByteBuffer(out.data(), static_cast<uint32_t>(out.size()));
}

} // namespace rdtest
