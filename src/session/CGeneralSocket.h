// What a session and its logins see of their command channel to the partner: sending, receiving
// (blocking or not), closing, the enabled flag and the session's few values. The GUI process's
// channel goes through the local IPC link (CPseudoSocket); the session recorder derives from it.
#pragma once

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdhelper {
class BCommand;
}

namespace rdshared {

class CGeneralSocket {
public:
    // The answer (empty when none came) and the result: 0 answered, 1 timed out, 2 cancelled.
    using ReplyCallback = std::function<void(const std::shared_ptr<rdhelper::BCommand>& answer, uint32_t result)>;
    using ReceiveHandler = std::function<bool(const std::shared_ptr<rdhelper::BCommand>& command)>;
    using NotifyHandler = std::function<void()>;

    // Results of Receive.
    enum ReceiveResult : int { NeverOpened = 0, Received = 1, Closing = 2, Closed = 3, NothingYet = 4 };

    virtual ~CGeneralSocket() = default;

    virtual int Receive(std::shared_ptr<rdhelper::BCommand>& command, bool wait) = 0;
    virtual bool Send(rdhelper::BCommand& command, uint32_t sendClass, uint32_t destinations, ReplyCallback reply,
                      uint32_t timeoutSeconds) = 0;
    virtual bool Close(bool flag) = 0;
    virtual void NoOperation() = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool IsEnabled() const = 0;
    virtual uint32_t GetSessionID() const = 0;
    virtual bool GetCloseFlag() const = 0;
    virtual std::wstring GetPartnerIDText() const = 0;
    virtual void SetStartTime(uint32_t milliseconds) = 0;
    virtual uint32_t GetStartTime() const = 0;
    virtual bool IsClosed() const = 0;
    virtual void SetSessionOption(uint8_t option) = 0;
    virtual uint8_t GetSessionOption() const = 0;
    virtual void SendControl(uint32_t code, uint64_t value) = 0;
    virtual void SendControlText(uint32_t code, const std::wstring& text) = 0;
    // The connection ends by itself once the tracked object is gone; an empty pointer tracks nothing.
    virtual boost::signals2::connection ConnectReceiveHandler(ReceiveHandler handler, std::weak_ptr<void> track) = 0;
    virtual boost::signals2::connection ConnectNotifyHandler(NotifyHandler handler, std::weak_ptr<void> track) = 0;
};

} // namespace rdshared
