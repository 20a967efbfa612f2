/*
 * Creates a short-lived certificate authority and a server certificate signed by it, each with its
 * own new P-256 key, and hands them out as PEM text. IssueServer makes the authority first,
 * because the server certificate takes its issuer name and signature from it. The authority's
 * private key ends with that call, so nothing more can be issued under the same authority. The
 * constructor keeps the texts and also writes the authority's certificate to a temporary file,
 * which an exit handler common to all instances unlinks.
 */
#include "support/TestTlsAuthority.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace rdtest {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertificatePtr = std::unique_ptr<X509, decltype(&X509_free)>;

KeyPtr MakeKey()
{
    KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!key)
        throw std::runtime_error("TestTlsAuthority: no key");
    return key;
}

// The context lets value texts refer to the certificates themselves: "hash" reads the public key
// of the subject certificate, which must therefore be set before.
void AddExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        throw std::runtime_error("TestTlsAuthority: bad extension");
    // X509_add_ext stores a copy at the end of the list (-1), so the extension made here still has
    // to be freed.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// Issued by the issuer (or self-signed when there is none) for a day around now.
CertificatePtr MakeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, bool authority,
                               long serial)
{
    CertificatePtr certificate(X509_new(), X509_free);
    // The field counts from zero: 2 means X.509 version 3, the version that may carry extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // Starting an hour back tolerates a clock that runs slightly behind; with the end 24 hours
    // ahead the whole span is 25 hours.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // A self-signed certificate copies its issuer name from its own subject, so the subject's CN
    // has to be filled in before this.
    X509* signer = issuer ? issuer : certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
    if (authority) {
        AddExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        // Also the product's own web hosts (its console and cloud-storage service), which the
        // browser engine's host rules of a test send to loopback.
        AddExtension(certificate.get(), signer, NID_subject_alt_name,
                     "IP:127.0.0.1,DNS:localhost,DNS:*.rondelmark.invalid,DNS:cloudstorage.rondelmark.net");
        AddExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    AddExtension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    // The signature covers all fields and extensions, so it comes last; a later change would
    // invalidate it. X509_sign returns 0 on failure.
    if (!X509_sign(certificate.get(), issuerKey ? issuerKey : key, EVP_sha256()))
        throw std::runtime_error("TestTlsAuthority: signing failed");
    return certificate;
}

std::string Pem(X509* certificate)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), certificate);
    char* data = nullptr;
    // The data belongs to the BIO and has no terminating zero, so it is copied by length before
    // the BIO is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(size));
}

std::string Pem(EVP_PKEY* key)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    // Without a cipher the key is written unencrypted, so a reader needs no password.
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(size));
}

struct Issued {
    std::string authorityPem;
    TlsIdentity server;
};

Issued IssueServer(const char* authorityName)
{
    const KeyPtr authorityKey = MakeKey();
    const CertificatePtr authority = MakeCertificate(authorityKey.get(), authorityName, nullptr, nullptr, true, 1);
    const KeyPtr serverKey = MakeKey();
    const CertificatePtr server = MakeCertificate(serverKey.get(), "127.0.0.1", authority.get(), authorityKey.get(), false, 2);
    return {Pem(authority.get()), {Pem(server.get()), Pem(serverKey.get())}};
}

} // namespace

const TestTlsAuthority& TestTlsAuthority::Shared()
{
    static const TestTlsAuthority authority;
    return authority;
}

TestTlsAuthority::TestTlsAuthority()
{
    Issued issued = IssueServer("Rondelmark test configuration authority");
    m_authorityPem = std::move(issued.authorityPem);
    m_server = std::move(issued.server);
    // Not below TMPDIR, which tests point at folders that go with them.
    const std::filesystem::path folder = "/tmp";
    std::string name = (folder / "rd-test-authority-XXXXXX.pem").string();
    // The 4 is the length of ".pem". The six X before it are replaced in place, so name holds the
    // real path afterwards.
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0)
        throw std::runtime_error("TestTlsAuthority: no file for the authority");
    ::close(fd);
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // written before its mode changes.
    std::ofstream(name, std::ios::binary) << m_authorityPem;
    // A certificate is public: the programs under test may run as another user.
    ::chmod(name.c_str(), 0644);
    m_authorityFile = name;
    // Removed when the test program ends.
    static std::vector<std::filesystem::path> files;
    // The static initializer registers the handler once, however many authorities are made. The
    // list is constructed before the registration, so it is destroyed only after the handler has
    // run.
    static const bool removal = [] {
        std::atexit([] {
            for (const auto& file : files)
                ::unlink(file.c_str());
        });
        return true;
    }();
    (void)removal;
    files.push_back(m_authorityFile);
}

// Each call makes another authority and discards its certificate, so the caller has nothing with
// which to trust this identity.
TlsIdentity TestTlsAuthority::UntrustedServer() { return IssueServer("Unrelated authority").server; }

} // namespace rdtest
