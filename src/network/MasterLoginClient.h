// The network side's master login: uploads this machine's two public keys when they are new,
// logs in, checks that the master holds the current keys (uploading them again once when it
// does not), applies the settings a successful answer carries and then hands the answer on.
// One object per login run; its pending steps keep it alive until the completion has run.
#pragma once

#include "transport/CMasterConnectorAsio.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace rdhelper {
class MasterResponse;
}

namespace rdnetwork {

// The master's answer to an upload of this computer's public (signature) key: one of the key
// results of MasterLoginClient.
struct SetPublicKeyResponse {
    uint32_t result = 0;
};
struct SetSignatureKeyResponse {
    uint32_t result = 0;
};

class MasterLoginClient : public std::enable_shared_from_this<MasterLoginClient> {
public:
    using Connector = Rondelmark_ClientFunctions::CMasterConnectorAsio;
    using LoginUserResponse = Connector::LoginUserResponse;
    using Completion = std::function<void(const LoginUserResponse&)>;
    using BoolCallback = std::function<void(bool)>;

    // Results of the key uploads: accepted, this computer's own key unreadable (nothing was sent),
    // the connection failed or the master said anything but "OK".
    static constexpr uint32_t kKeyAccepted = 1;
    static constexpr uint32_t kKeyNotExported = 2;
    static constexpr uint32_t kKeyRefused = 3;
    // Codes this client puts into the login answer.
    static constexpr int32_t kCodeKeyUploadFailed = Connector::Login_MasterRequestFailed;
    static constexpr int32_t kCodeWrongKey = 9;
    static constexpr uint32_t kKeyBufferSize = 1024;

    // How a run reaches the master and the rest of the process; each member left empty takes the
    // program's own path.
    struct Environment {
        std::function<void(Connector::LoginCallback, Connector::ConnectionProtocol, const Connector::Proxy&)> login;
        // An unencrypted master request.
        std::function<void(const rdhelper::MasterCommand&, std::function<void(const rdhelper::MasterResponse&)>,
                           Connector::ConnectionProtocol, const Connector::Proxy&)>
            send;
        // A new master-side ID for this machine.
        std::function<void(uint32_t)> recordClientID;
    };

    // Installs the network side's login builder and starts a run with the given proxy.
    static void StartMasterLogin(Completion completion, const Connector::Proxy& proxy,
                                 Environment environment = {});

    static std::shared_ptr<MasterLoginClient> Create(Completion completion, const Connector::Proxy& proxy,
                                                     Environment environment = {});

    void Start();
    // Both keys; true only when the master accepted both.
    void UpdateKeys(BoolCallback callback);
    void SetPublicKey(std::function<void(const SetPublicKeyResponse&)> callback);
    void SetSignatureKey(std::function<void(const SetSignatureKeyResponse&)> callback);

    // The 32-bit sum of every byte of both public-key blobs; 0 when one cannot be exported.
    static int32_t KeyChecksum();

private:
    MasterLoginClient(Completion completion, const Connector::Proxy& proxy, Environment environment);

    void HandleSetPublicKey(const SetPublicKeyResponse& response, BoolCallback callback);
    void SendKey(int keyKind, const wchar_t* function, std::function<void(uint32_t)> callback);
    void Login();
    void HandleLogin(const LoginUserResponse& answer);
    void ApplyAnswerSettings(const LoginUserResponse& answer);
    void Complete();
    Connector::ConnectionProtocol Protocol() const;

    Environment m_environment;
    bool m_keyUpdateAllowed = true;
    LoginUserResponse m_answer;
    Completion m_completion;
    Connector::Proxy m_proxy;
};

} // namespace rdnetwork
