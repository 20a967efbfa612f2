// Keys and certificates for tests of the secure channel: RSA key pairs made once per test program
// (generation is the slow step), the shipped root CAs with their private keys, certificates issued
// by them, and certificate records rebuilt field by field for tampering.
#pragma once

#include "core/BCommand.h"
#include "core/Guid.h"
#include "crypto/Certificate.h"
#include "crypto/CertificateCreator.h"
#include "crypto/CertificateRoots.h"
#include "crypto/CertificateValidator.h"
#include "crypto/CertificationAuthority.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/SignatureRSA.h"
#include "CertificateAuthorityKeys.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace rdtest {

// A wrapping key pair per index, the same one for every call with that index.
inline std::shared_ptr<rdencrypt::CryptoKeyRSA> CachedRsaKey(int index)
{
    static std::mutex mutex;
    static std::map<int, std::shared_ptr<rdencrypt::CryptoKeyRSA>> keys;
    std::lock_guard lock(mutex);
    auto& key = keys[index];
    if (!key)
        key = std::make_shared<rdencrypt::CryptoKeyRSA>(true);
    return key;
}

// The public part alone, as a certificate carries it.
inline std::shared_ptr<rdencrypt::CryptoKeyRSA> PublicPart(const std::shared_ptr<rdencrypt::CryptoKey>& key)
{
    return std::make_shared<rdencrypt::CryptoKeyRSA>(key->ExportEncryptionKey());
}

inline std::shared_ptr<rdencrypt::CryptoKeyRSA> RootCAKey(bool test)
{
    const auto& bytes = test ? TestRootCAKey : ProductionRootCAKey;
    return std::make_shared<rdencrypt::CryptoKeyRSA>(rdhelper::ByteBuffer(bytes, sizeof bytes));
}

// The shipped root certificate, whatever a test made the current one.
inline rdencrypt::Certificate BuiltInRoot(bool test)
{
    return rdencrypt::Certificate(rdencrypt::GetBuiltInRootCertificateBytes(test));
}

inline rdencrypt::CertificationAuthority RootAuthority(bool test)
{
    return rdencrypt::CertificationAuthority(BuiltInRoot(test), RootCAKey(test));
}

// A machine certificate over the key (unsigned), issued by the test root.
inline rdencrypt::Certificate IssueMachineCertificate(uint32_t halvornId, const std::vector<uint32_t>& additionalIds,
                                                      const std::shared_ptr<rdencrypt::CryptoKey>& key)
{
    rdencrypt::CertificateCreatorMachine creator(halvornId, additionalIds);
    const rdencrypt::Certificate request = creator.Create(false, key).certificate;
    return RootAuthority(true).SignCertificate(request, creator.CreateValidator());
}

inline rdhelper::BCommand ToCommand(const rdhelper::ByteBuffer& serialized)
{
    return rdhelper::BCommand::FromBuffer(serialized.GetTuple());
}

inline rdhelper::ByteBuffer ToBytes(const rdhelper::BCommand& command)
{
    const rdhelper::ByteArrayTuple bytes = command.Serialize();
    return rdhelper::ByteBuffer(bytes.data, bytes.length, true);
}

// The certificate's record changed by `edit`, parsed again.
inline rdencrypt::Certificate Edited(const rdencrypt::Certificate& certificate,
                                     const std::function<void(rdhelper::BCommand&)>& edit)
{
    rdhelper::BCommand command = ToCommand(certificate.Serialize());
    edit(command);
    return rdencrypt::Certificate(ToBytes(command));
}

// Signs whatever parameter `listParam` lists, into `signatureParam`, with no check of the fields.
inline void SignRaw(rdhelper::BCommand& command, const std::shared_ptr<rdencrypt::CryptoKey>& key,
                    uint8_t listParam = rdencrypt::Certificate::ParamSignedFields,
                    uint8_t signatureParam = rdencrypt::Certificate::ParamSignature)
{
    rdencrypt::SignatureRSA_SHA2_512 signature(key);
    const rdhelper::ByteBuffer signed_ = signature.Sign(rdencrypt::SerializeSignedFields(command, listParam));
    command.SetParamByteBuffer(signatureParam, signed_, true);
}

inline void SetList(rdhelper::BCommand& command, uint8_t listParam, const std::vector<uint8_t>& ids)
{
    command.SetParam(listParam, ids.data(), static_cast<int32_t>(ids.size()));
}

} // namespace rdtest
