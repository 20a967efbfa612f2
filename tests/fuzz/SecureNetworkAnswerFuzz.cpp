// Feeds arbitrary answers of the certificate provider to the front's certificate request and
// revocation check, as a router would deliver them. Input: one selector byte, then the bytes.
// Selector 0 and 1: the bytes are the whole answer to a certificate request or a revocation check.
// Selector 2: they are the certificate of an otherwise well-formed issue answer; 3: the CA
// certificate of a well-formed "valid" revocation answer. Whatever arrives, the exchange must end
// with an outcome; a certificate that does not bind our key and IDs is never stored, and nothing
// may throw out of the handlers.
#include "core/BCommand.h"
#include "core/Logging.h"
#include "crypto/CertificateCreator.h"
#include "crypto/CertificateMachine.h"
#include "crypto/SecureNetworkCommands.h"
#include "crypto/SecureNetworkImplementation.h"
#include "network/ISecureNetworkRouter.h"
#include "network/MachineSettings.h"
#include "network/SecureNetwork.h"
#include "settings/Settings.h"

#include "../support/FixedRsaKeys.h"
#include "../support/TestCertificates.h"
#include "../support/QuietLogging.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdlib>
#include <memory>
#include <optional>

namespace {

using rdhelper::BCommand;
namespace Commands = rdhelper::SecureNetworkCommands;

constexpr uint32_t kOwnID = 100;

// Answers every plain command at once, on the caller's thread, with the prepared answer.
class AnsweringRouter : public rdnetwork::ISecureNetworkRouter {
public:
    void SendRouterCommand(uint32_t, uint32_t, const BCommand&, ResponseCallback callback) override
    {
        if (callback)
            callback({}, answer);
    }
    void RequestRouterTime(TimeCallback callback) override
    {
        callback(boost::posix_time::ptime(boost::gregorian::date(2030, 6, 1), boost::posix_time::hours(12)));
    }
    std::vector<uint32_t> GetAdditionalIDs() override { return {}; }

    BCommand answer;
};

struct Fixture {
    Fixture()
    {
        settings->SetProperty(rdhelper::Settings::kClientID, int32_t(kOwnID), false, rdhelper::ChangedByLogic);
        settings->SetProperty(L"UseTestMasterKeys", true, false, rdhelper::ChangedByLogic);
        // Every request is over our one key: it is signed once (the answers do not depend on it).
        front->GetState()->implementation->SetRequestCertificateMakerForTesting(
            [this](uint32_t ownID, const std::vector<uint32_t>& additionalIDs,
                   const std::shared_ptr<rdencrypt::CryptoKey>& requestKey) {
                if (ownID != kOwnID || !additionalIDs.empty() || requestKey != key)
                    return rdencrypt::CertificateCreatorMachine(ownID, additionalIDs).Create(true, requestKey);
                if (!request)
                    request = rdencrypt::CertificateCreatorMachine(ownID, additionalIDs).Create(true, requestKey);
                return *request;
            });
    }
    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    std::shared_ptr<AnsweringRouter> router = std::make_shared<AnsweringRouter>();
    std::shared_ptr<rdnetwork::SecureNetwork> front =
        std::make_shared<rdnetwork::SecureNetwork>(settings, router, rdnetwork::SecureNetwork::CreateState());
    std::shared_ptr<rdencrypt::CryptoKey> key = rdtest::FixedRsaKey(1);
    const rdencrypt::Certificate issued = rdtest::IssueMachineCertificate(kOwnID, {}, key);
    std::optional<rdencrypt::CertificateData> request;
};

Fixture& TheFixture()
{
    static auto* fixture = new Fixture;
    return *fixture;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    // The channel's progress lines (a refused message's connection and the whole command) are
    // formatted only for a verbose log; refusals and errors still are.
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Info);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 8192)
        return 0;
    Fixture& fixture = TheFixture();
    const uint8_t selector = data[0] % 4;
    const rdhelper::ByteArrayTuple bytes{static_cast<uint32_t>(size - 1), std::shared_ptr<uint8_t[]>(new uint8_t[size])};
    std::copy(data + 1, data + size, bytes.data.get());

    BCommand& answer = fixture.router->answer;
    switch (selector) {
    case 0:
    case 1:
        answer = BCommand::FromBuffer(bytes);
        break;
    case 2:
        answer = BCommand(Commands::CertificateAnswer, BCommand::ClassSecureNetwork);
        answer.SetParamU32(1, 1);
        answer.SetParamBuffer(2, bytes);
        break;
    default:
        answer = BCommand(Commands::RevocationCheckAnswer, BCommand::ClassSecureNetwork);
        answer.SetParamU32(1, 3);
        answer.SetParam(2, "record", 6);
        answer.SetParamBuffer(3, bytes);
        break;
    }

    std::optional<bool> outcome;
    if (selector == 0 || selector == 2) {
        fixture.front->SetCertificateData({rdencrypt::Certificate(), fixture.key});
        fixture.front->RequestNewCertificate([&outcome](bool result) { outcome = result; });
        if (!outcome)
            std::abort();
        const rdencrypt::CertificateData stored = fixture.front->GetCertificateData();
        if (stored.certificate.IsValid()) {
            // Only a certificate for exactly our ID over our key may have been kept.
            const rdencrypt::CertificateMachine machine(stored.certificate);
            if (!*outcome || !machine.IsValid() || machine.GetHalvornID().value != kOwnID ||
                !machine.GetProviderIDs().value.empty() ||
                machine.GetPublicKey().value->ExportEncryptionKey() != fixture.key->ExportEncryptionKey())
                std::abort();
        }
    } else {
        fixture.front->GetState()->implementation->RequestRevocationCheck(
            fixture.front, fixture.issued, [&outcome](bool result) { outcome = result; });
        if (!outcome)
            std::abort();
        // A CA certificate is kept only when the root verified it.
        if (fixture.front->GetCACertificate().IsValid() != !fixture.front->GetCARevocationCheckResult().empty())
            std::abort();
    }
    return 0;
}
