// The network layer's secure network front: the machine's IDs from its settings, plain commands
// through the routers (or straight to ReceiveCommand for one of its own IDs), the own certificate
// and key kept in the machine settings, and secure sends through the channel's retry logic.
// SecureNetworkSender and NegotiateEncryptionV2 derive from it.
#pragma once

#include "crypto/SecureNetwork.h"

#include <boost/signals2/connection.hpp>

#include <memory>
#include <string>

namespace rdhelper {
class Settings;
}

namespace rdnetwork {

class ISecureNetworkRouter;

class SecureNetwork : public rdencrypt::SecureNetwork {
public:
    // The machine-settings keys of the own certificate and its private key. The key is stored
    // through the settings' per-key encryption, never in the clear.
    static constexpr const wchar_t* kCertificateKey = L"Certificate";
    static constexpr const wchar_t* kPrivateKeyKey = L"CertificateKey";
    // When it turns false, every connection is dropped.
    static constexpr const wchar_t* kLoggedInKey = L"Is_Logged_In";

    // Registers the two properties on a settings object that does not have them yet.
    static void RegisterProperties(rdhelper::Settings& settings);
    // The process's shared state, made on first use; a machine of its own (several machines in one
    // test process) takes CreateState instead.
    static std::shared_ptr<State> ProcessState();

    // The first front of a state loads the stored certificate and key into it and watches the
    // login setting.
    SecureNetwork(std::shared_ptr<rdhelper::Settings> settings, std::shared_ptr<ISecureNetworkRouter> router,
                  std::shared_ptr<State> state = ProcessState());
    ~SecureNetwork() override;

    // Through the retry logic, which resends on connection failures.
    void SendBCommand(uint32_t id, const rdhelper::BCommand& command, SendCallback callback) override;
    using rdencrypt::SecureNetwork::SendBCommand;

    uint32_t GetSenderID() override;
    uint32_t GetOwnID() override;
    void RequestCurrentTime(TimeCallback callback) override;
    std::vector<uint32_t> GetAdditionalIDs() override;
    std::vector<uint32_t> GetOwnIDs() override;
    void SendBCommand(uint32_t id, const rdhelper::BCommand& command, ResponseCallback callback,
                      bool sendAsOwnID) override;
    rdencrypt::CertificateData GetCertificateData() override;
    // Also saves both in the machine settings.
    void SetCertificateData(const rdencrypt::CertificateData& data) override;
    // By the machine setting "UseTestMasterKeys"; the test root is logged as a warning.
    rdencrypt::Certificate GetRootCertificate() override;

protected:
    const std::shared_ptr<rdhelper::Settings>& Settings() const { return m_settings; }

private:
    // Under the state's mutex.
    void LoadCertificateData();
    void WatchLogin();

    const std::shared_ptr<rdhelper::Settings> m_settings;
    const std::shared_ptr<ISecureNetworkRouter> m_router;
};

} // namespace rdnetwork
