#include "crypto/CipherFactory.h"

#include <algorithm>
#include <array>

namespace rdencrypt {

namespace {

constexpr std::array<uint32_t, 3> kCipherPreference = {CipherIdentifierAESGCM, CipherIdentifierAESEAX,
                                                       CipherIdentifierAESCCM};
constexpr std::array<uint32_t, 2> kHashPreference = {HashIdentifierSHA2_512, HashIdentifierSHA2_256};

template <size_t N>
uint32_t ChooseIdentifier(std::vector<uint32_t> offered, const std::array<uint32_t, N>& preference)
{
    std::sort(offered.begin(), offered.end());
    for (uint32_t identifier : preference) {
        if (std::binary_search(offered.begin(), offered.end(), identifier))
            return identifier;
    }
    return 0;
}

} // namespace

std::shared_ptr<CipherFactory> CreateCipherFactory(uint32_t identifier)
{
    switch (identifier) {
    case CipherIdentifierAESEAX:
        return std::make_shared<CipherFactoryTemplate<CipherAESEAX, CryptoKeyAES>>();
    case CipherIdentifierAESCCM:
        return std::make_shared<CipherFactoryTemplate<CipherAESCCM, CryptoKeyAES>>();
    case CipherIdentifierAESGCM:
        return std::make_shared<CipherFactoryTemplate<CipherAESGCM, CryptoKeyAES>>();
    default:
        return nullptr;
    }
}

std::shared_ptr<HashFactory> CreateHashFactory(uint32_t identifier)
{
    switch (identifier) {
    case HashIdentifierSHA2_256:
        return std::make_shared<HashFactoryTemplate<CryptoHashSHA2_256>>();
    case HashIdentifierSHA2_512:
        return std::make_shared<HashFactoryTemplate<CryptoHashSHA2_512>>();
    default:
        return nullptr;
    }
}

uint32_t ChooseCipherIdentifier(std::vector<uint32_t> offered)
{
    return ChooseIdentifier(std::move(offered), kCipherPreference);
}

uint32_t ChooseHashIdentifier(std::vector<uint32_t> offered)
{
    return ChooseIdentifier(std::move(offered), kHashPreference);
}

} // namespace rdencrypt
