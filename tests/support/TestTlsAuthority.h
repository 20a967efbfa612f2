// A certificate authority made for one test program at run time, and a server certificate it
// issued for 127.0.0.1, localhost and the product's web hosts: the HTTPS mode of FakeHttpServer serves with it, and the
// client under test trusts the authority's PEM file. EC P-256 keys, so that making them is quick.
#pragma once

#include <filesystem>
#include <string>

namespace rdtest {

struct TlsIdentity {
    std::string certificatePem;
    std::string privateKeyPem;
};

class TestTlsAuthority {
public:
    // The one of this test program, made on first use.
    static const TestTlsAuthority& Shared();

    TestTlsAuthority();

    const std::string& AuthorityPem() const { return m_authorityPem; }
    // The server identity for 127.0.0.1, localhost, any host below rondelmark.invalid and the
    // cloud-storage service's host.
    const TlsIdentity& Server() const { return m_server; }
    // The authority's certificate in a PEM file that lives as long as the test program.
    const std::filesystem::path& AuthorityFile() const { return m_authorityFile; }

    // A second, unrelated authority's server identity: a client that trusts only this authority
    // refuses it.
    static TlsIdentity UntrustedServer();

private:
    std::string m_authorityPem;
    TlsIdentity m_server;
    std::filesystem::path m_authorityFile;
};

} // namespace rdtest
