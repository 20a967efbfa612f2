// The interface's receiver of the service's questions for proxy credentials (control types 14 and
// 25): a question that comes from the service over the verified link and has not expired is shown
// by the main window as the proxy authentication dialog, and the person's answer goes back to the
// service under the question's number. A question whose expiry cannot be read counts as expired,
// so that nothing waits on a dialog nobody should have seen. One dialog is open at a time (a
// question that comes meanwhile waits, until its expiry), and an unanswered dialog ends as a
// refusal before the service stops waiting for it, which sends no cancel.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "ipc/IpcCommandHandlerBase.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rdhelper {
class BCommand;
class CDeadlineTimer;
} // namespace rdhelper

namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdgui {

class InterProcessGUI;

class ProxyControlCommandHandler : public rdinterprocessbase::IpcCommandHandlerBase,
                                   public std::enable_shared_from_this<ProxyControlCommandHandler> {
public:
    static constexpr int32_t kPriority = 4;
    static constexpr uint8_t kControlProxyPassword = 14;
    static constexpr uint8_t kControlProxyPasswordCancel = 25;
    // The question's texts and the answer's.
    static constexpr uint8_t kParamProxy = 1;
    static constexpr uint8_t kParamMessage = 2;
    static constexpr uint8_t kParamAccepted = 3;
    static constexpr uint8_t kParamUser = 4;
    static constexpr uint8_t kParamPassword = 5;
    static constexpr uint8_t kParamExpiry = 6;
    static constexpr uint8_t kParamSave = 7;
    // A question with a text beyond this is no question.
    static constexpr std::size_t kMaxTextLength = 1024;
    // A question that comes while the window is still being made waits for it, looking this often,
    // until the question expires.
    static constexpr std::chrono::milliseconds kWindowPoll{100};
    // How long after its expiry an unanswered dialog stays open: the service stops waiting 115 s
    // after the expiry, and the refusal is to reach it before.
    static constexpr std::chrono::seconds kDialogLifetime{110};

    // The dialog's answer: accepted, user name, password, save the credentials.
    using Result = std::function<void(bool, const std::wstring&, const std::wstring&, bool)>;
    struct Services {
        // Whether the question came from the service over the verified link.
        std::function<bool(const rdhelper::BCommand&)> fromService;
        // Whether the main window can show the dialog yet.
        std::function<bool()> windowReady;
        // Shows the dialog (proxy, message, result, user, password).
        std::function<void(const std::wstring&, const std::wstring&, Result, const std::wstring&,
                           const std::wstring&)>
            showDialog;
        // Ends the open dialog as a refusal.
        std::function<void()> closeDialog;
        // Microseconds since 1970 (UTC).
        std::function<int64_t()> wallClock;
    };

    // A new handler, registered with the link, which it trusts for the sender and sends the
    // answers through; the main window shows the dialog. The caller keeps it.
    static std::shared_ptr<ProxyControlCommandHandler> Create(const std::shared_ptr<InterProcessGUI>& link);
    // The same with the services given (empty ones take the defaults; the sender check has none).
    static std::shared_ptr<ProxyControlCommandHandler>
    Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link, Services services);

    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;

    void Received_Control_ProxyPassword(const rdhelper::BCommand& command);
    void SendProxyPassword(uint32_t requestNumber, bool accepted, const std::wstring& user,
                           const std::wstring& password, bool save);

    // The expiry text "YYYYMMDDTHHMMSS" with an optional fraction, in UTC, as microseconds since
    // 1970; none when it is no such time.
    static std::optional<int64_t> ParseExpiry(const std::wstring& text);

    ProxyControlCommandHandler(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link, Services services);
    ~ProxyControlCommandHandler() override;

private:
    struct Question;
    // Shows the question once the window is ready, or drops it once it has expired.
    void ShowWhenReady(const std::shared_ptr<Question>& question);
    // The dialog of that question ended (or never opened).
    void DialogEnded(uint32_t number);
    void CloseUnanswered(uint32_t number);

    std::weak_ptr<rdinterprocessbase::InterProcessBase> m_link;
    Services m_services;
    std::mutex m_lock;
    // The question whose dialog is open.
    std::optional<uint32_t> m_shown;
    // Its time limit, cancelled when it ends sooner.
    std::shared_ptr<rdhelper::CDeadlineTimer> m_shownLimit;
    rdhelper::LogRepeatLimiter m_senderLog;
};

} // namespace rdgui
