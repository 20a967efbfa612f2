// Pairs the account back end's requests with the account server's answers by request number and
// ends each in one callback, success, error or time-out, always posted to the dispatcher. One
// deadline timer tracks the request due first; when it runs out every pending request times out.
#pragma once

#include "gui/account/AccountTypes.h"
#include "gui/account/Sender.h"
#include "ipc/IpcCommandHandlerBase.h"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rdhelper {
class BCommand;
class CDeadlineTimer;
} // namespace rdhelper
namespace rdclientbase {
class IDispatcher;
}
namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdguibackend::Detail {

struct PendingRequest {
    uint8_t commandType = 0;
    uint32_t registeredAt = 0;  // monotonic milliseconds, truncated to 32 bits
    RequestSuccess success;
    RequestError error;
    RequestTimeout timeout;
};

class CommandResponseHandler : public rdinterprocessbase::IpcCommandHandlerBase,
                               public std::enable_shared_from_this<CommandResponseHandler> {
public:
    // Served ahead of the contacts list's handler, which takes the same answer types: an answer
    // to one of our requests is ours alone, any other goes on to the list.
    static constexpr int32_t kPriority = 3;
    static constexpr uint8_t kAnswerTypes[] = {1, 20, 21, 22, 57, 85, 130, 133, 139, 157};
    static constexpr uint8_t kTypeLogin = 4;
    static constexpr uint32_t kLoginTimeoutMs = 30000;
    static constexpr uint32_t kTimeoutMs = 10000;

    // Answer parameters.
    static constexpr uint8_t kParamAnsweredRequest = 1;  // u32
    static constexpr uint8_t kParamErrorId = 2;          // u32, 0 or absent: success
    static constexpr uint8_t kParamMessageNumber = 3;    // u32
    static constexpr uint8_t kParamText = 14;            // text

    // Whether a received answer may be taken: only the service speaks for the account server.
    using SenderCheck = std::function<bool(const rdhelper::BCommand& answer)>;

    // An empty check takes every answer.
    CommandResponseHandler(std::shared_ptr<rdclientbase::IDispatcher> dispatcher, SenderCheck fromService = {});
    ~CommandResponseHandler() override;

    // Under the request's number (its parameter 255); an entry held under that number is replaced.
    void RegisterRequest(const rdhelper::BCommand& request, RequestSuccess success, RequestError error,
                         RequestTimeout timeout);
    // Empty (no callbacks) when the number is not pending.
    PendingRequest TakePendingRequest(uint32_t requestNumber);
    // Drops every pending request without calling any callback.
    void CancelAll();
    std::size_t GetPendingCount() const;

    // True when the answer was to one of our pending requests; its callback is posted.
    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;

    // The server's text, or the localised text of its message number.
    static std::wstring GetResponseText(const rdhelper::BCommand& answer);

    void HandleSecureNetworkResponse(const SecureSuccess& success, const SecureError& error,
                                     const boost::system::error_code& result, const rdhelper::BCommand& answer);
    void HandleProviderResponse(const ProviderCallback& callback, const boost::system::error_code& result,
                                const rdhelper::BCommand& answer);

private:
    std::optional<PendingRequest> Take(uint32_t requestNumber);
    // Under m_lock.
    void ArmFor(uint32_t requestNumber, uint32_t afterMs);
    void ArmForEarliest();
    void DropTimer();
    void OnTimeout(const boost::system::error_code& result, uint32_t requestNumber);
    // Nothing without a dispatcher.
    void Post(std::function<void()> job) const;

    const std::shared_ptr<rdclientbase::IDispatcher> m_dispatcher;
    const SenderCheck m_fromService;
    mutable std::mutex m_lock;
    std::map<uint32_t, PendingRequest> m_pending;
    // Only while a request is pending, and only when the process has an I/O service (not after
    // its shut-down, when nothing times out).
    std::unique_ptr<rdhelper::CDeadlineTimer> m_timer;
};

// Made on the process's I/O service and registered with the link for the answer types.
std::shared_ptr<CommandResponseHandler> CreateCommandResponseHandler(
    const std::shared_ptr<rdinterprocessbase::InterProcessBase>& ipc,
    const std::shared_ptr<rdclientbase::IDispatcher>& dispatcher);

// The check that the GUI link gives: from the service over its verified link. Other links take
// every command.
CommandResponseHandler::SenderCheck MakeServiceSenderCheck(
    const std::shared_ptr<rdinterprocessbase::InterProcessBase>& ipc);

} // namespace rdguibackend::Detail
