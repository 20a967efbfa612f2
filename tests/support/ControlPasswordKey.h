// The key pair of a control password for tests of the incoming login: the private-key blob that
// the network side hands the login (new-session parameter 8), made from the test exchange key, and
// the partner's encryption of a password for it (reversed PKCS #1 block, base64).
#pragma once

#include "ipc/Base64.h"
#include "MasterKeyPairs.h"

#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace rdtest {

inline CryptoPP::RSA::PrivateKey ControlPasswordPrivateKey()
{
    CryptoPP::RSA::PrivateKey key;
    CryptoPP::ArraySource source(TestExchangePrivateKey, sizeof TestExchangePrivateKey, true);
    key.Load(source);
    return key;
}

inline std::vector<uint8_t> ControlPasswordKeyBlob()
{
    const CryptoPP::RSA::PrivateKey key = ControlPasswordPrivateKey();
    std::vector<uint8_t> blob = {7, 2, 0, 0, 0, 0xa4, 0, 0, 'R', 'S', 'A', '2', 0, 4, 0, 0};
    auto put = [&blob](const CryptoPP::Integer& value, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i)
            blob.push_back(value.GetByte(i));
    };
    put(key.GetPublicExponent(), 4);
    put(key.GetModulus(), 128);
    put(key.GetPrime1(), 64);
    put(key.GetPrime2(), 64);
    put(key.GetPrivateExponent() % (key.GetPrime1() - 1), 64);
    put(key.GetPrivateExponent() % (key.GetPrime2() - 1), 64);
    put(key.GetMultiplicativeInverseOfPrime2ModPrime1(), 64);
    put(key.GetPrivateExponent(), 128);
    return blob;
}

// `password` in UTF-8.
inline std::wstring EncryptControlPassword(const std::string& password)
{
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::RSAES_PKCS1v15_Encryptor encryptor{CryptoPP::RSA::PublicKey(ControlPasswordPrivateKey())};
    std::vector<uint8_t> cipher(encryptor.FixedCiphertextLength());
    encryptor.Encrypt(rng, reinterpret_cast<const uint8_t*>(password.data()), password.size(), cipher.data());
    std::reverse(cipher.begin(), cipher.end());
    const std::string text = rdhelper::Base64Encode(cipher.data(), uint32_t(cipher.size()));
    return std::wstring(text.begin(), text.end());
}

} // namespace rdtest
