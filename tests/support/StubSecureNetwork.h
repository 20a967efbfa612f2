// A secure network front whose own operations do nothing: no IDs, no transport, no certificate.
// It has a machine state of its own. Tests of the front's shared parts use it as it is; test
// fronts derive from it.
#pragma once

#include "core/BCommand.h"
#include "crypto/SecureNetwork.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <vector>

namespace rdtest {

class StubSecureNetwork : public rdencrypt::SecureNetwork {
public:
    StubSecureNetwork() : SecureNetwork(CreateState()) { }

    using SecureNetwork::CallbackWithCertificateData;
    using SecureNetwork::SendBCommand;

    uint32_t GetSenderID() override { return GetOwnID(); }
    uint32_t GetOwnID() override { return 0; }
    void RequestCurrentTime(TimeCallback callback) override
    {
        if (callback)
            callback(boost::posix_time::ptime(boost::posix_time::not_a_date_time));
    }
    std::vector<uint32_t> GetAdditionalIDs() override { return {}; }
    void SendBCommand(uint32_t, const rdhelper::BCommand&, ResponseCallback, bool) override { }
    rdencrypt::CertificateData GetCertificateData() override { return {}; }
    void SetCertificateData(const rdencrypt::CertificateData&) override { }
    void CallbackWithCertificateData(CertificateDataCallback callback) override
    {
        if (callback)
            callback({}, {}, {});
    }
    rdencrypt::Certificate GetRootCertificate() override { return {}; }
    std::vector<uint32_t> GetOwnIDs() override { return {}; }
};

} // namespace rdtest
