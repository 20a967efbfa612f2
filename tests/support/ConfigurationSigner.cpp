#include "support/ConfigurationSigner.h"

#include "core/TextConversion.h"
#include "gui/customizable/ConfigurationSigning.h"
#include "gui/customizable/CustomConfigurationJsonSignature.h"
#include "ipc/Base64.h"

#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace rdtest {

std::string ConfigurationSignatureText(const std::string& folder)
{
    const std::optional<std::string> content = rdcustomizable::SignedConfigurationContent(rdhelper::Utf8ToWString(folder));
    if (!content)
        return {};
    CryptoPP::ByteQueue queue;
    queue.Put(ConfigurationSigningPrivateKey, sizeof(ConfigurationSigningPrivateKey));
    queue.MessageEnd();
    CryptoPP::RSA::PrivateKey key;
    key.BERDecode(queue);
    CryptoPP::RSASS<CryptoPP::PSS, CryptoPP::SHA512>::Signer signer(key);
    CryptoPP::AutoSeededRandomPool pool;
    std::string signature(signer.MaxSignatureLength(), '\0');
    const size_t length = signer.SignMessage(pool, reinterpret_cast<const CryptoPP::byte*>(content->data()),
                                             content->size(), reinterpret_cast<CryptoPP::byte*>(signature.data()));
    signature.resize(length);
    const std::string encoded =
        rdhelper::Base64Encode(reinterpret_cast<const uint8_t*>(signature.data()), static_cast<uint32_t>(signature.size()));
    return rdcustomizable::CustomConfigurationJsonSignature::SerializeToString(
        {{rdcustomizable::CustomConfigurationJsonSignature::kSignatureKey, rdhelper::Utf8ToWString(encoded)}});
}

bool SignConfigurationFolder(const std::string& folder)
{
    const std::string text = ConfigurationSignatureText(folder);
    if (text.empty())
        return false;
    std::ofstream out(std::filesystem::path(folder) / "Rondelmark.sig", std::ios::binary | std::ios::trunc);
    out << text << '\n';
    return static_cast<bool>(out);
}

} // namespace rdtest
