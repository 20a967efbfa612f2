// The account back end's one exit for commands: account requests (class 3) stamped with the
// signed-in account's identity, numbered, and matched with their answers; commands through the
// encrypted command channel; managed-device requests through the control-centre link.
#pragma once

#include "core/ByteArrayTuple.h"
#include "gui/account/AccountTypes.h"

#include <boost/system/error_code.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdhelper {
class BCommand;
}
namespace rdencrypt {
class CryptoKeyRSA;
}
namespace rdclientbase {
class IDispatcher;
}
namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdguibackend::Detail {

class CommandResponseHandler;

// Results of a request, each delivered on the sender's dispatcher.
using RequestSuccess = std::function<void(const std::shared_ptr<rdhelper::BCommand>& answer, const std::wstring& text)>;
using RequestError = std::function<void(const std::shared_ptr<rdhelper::BCommand>& answer, const ErrorCode& error)>;
using RequestTimeout = std::function<void(uint8_t commandType)>;
using ReplyCallback = std::function<void(const std::shared_ptr<rdhelper::BCommand>& reply)>;
using SecureSuccess = std::function<void(const std::shared_ptr<rdhelper::BCommand>& reply)>;
using SecureError = std::function<void(const boost::system::error_code& error)>;
using ProviderCallback = std::function<void(const boost::system::error_code& error, const rdhelper::BCommand& reply)>;

class ISender {
public:
    virtual ~ISender() = default;
    virtual bool SendCommand(rdhelper::BCommand& command, uint32_t destinationMask, ReplyCallback reply) = 0;
    // False (and no callback ever) when refused; otherwise exactly one callback later, unless
    // the sender is destroyed first.
    virtual bool SendRequest(rdhelper::BCommand& command, RequestSuccess success, RequestError error,
                             RequestTimeout timeout) = 0;
    virtual bool SendSecureNetworkCommand(rdhelper::BCommand& command, uint32_t destinationId, SecureSuccess success,
                                          SecureError error) = 0;
    virtual void SendProviderRequest(uint32_t value, const rdhelper::BCommand& command, ProviderCallback callback) = 0;
    virtual void SendProviderRequest(uint32_t value, const rdhelper::BCommand& command,
                                     const boost::uuids::uuid& deviceId, ProviderCallback callback) = 0;
    virtual void SendProviderCommand(uint32_t argument, uint32_t value, const boost::uuids::uuid& deviceId,
                                     const rdhelper::BCommand& command, ProviderCallback callback) = 0;
    virtual uint32_t GetAccountId() const = 0;
    virtual uint32_t GetSessionId() const = 0;
};

class Sender : public ISender, public std::enable_shared_from_this<Sender> {
public:
    Sender(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& ipc,
           const std::shared_ptr<rdclientbase::IDispatcher>& dispatcher);
    ~Sender() override;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    void SetAccountData(uint32_t accountId, uint32_t sessionId, const rdhelper::ByteArrayTuple& sessionToken,
                        const std::shared_ptr<rdencrypt::CryptoKeyRSA>& signatureKey);

    bool SendCommand(rdhelper::BCommand& command, uint32_t destinationMask, ReplyCallback reply) override;
    bool SendRequest(rdhelper::BCommand& command, RequestSuccess success, RequestError error,
                     RequestTimeout timeout) override;
    bool SendSecureNetworkCommand(rdhelper::BCommand& command, uint32_t destinationId, SecureSuccess success,
                                  SecureError error) override;
    void SendProviderRequest(uint32_t value, const rdhelper::BCommand& command, ProviderCallback callback) override;
    void SendProviderRequest(uint32_t value, const rdhelper::BCommand& command, const boost::uuids::uuid& deviceId,
                             ProviderCallback callback) override;
    void SendProviderCommand(uint32_t argument, uint32_t value, const boost::uuids::uuid& deviceId,
                             const rdhelper::BCommand& command, ProviderCallback callback) override;
    uint32_t GetAccountId() const override { return m_accountId; }
    uint32_t GetSessionId() const override { return m_sessionId; }

    const std::shared_ptr<CommandResponseHandler>& GetResponseHandler() const { return m_responseHandler; }

private:
    void ReleaseAll();

    std::weak_ptr<rdinterprocessbase::InterProcessBase> m_ipc;
    std::shared_ptr<CommandResponseHandler> m_responseHandler;
    uint32_t m_accountId = 0;
    uint32_t m_sessionId = 0;
    rdhelper::ByteArrayTuple m_sessionToken;
    std::shared_ptr<rdencrypt::CryptoKeyRSA> m_signatureKey;
};

} // namespace rdguibackend::Detail
