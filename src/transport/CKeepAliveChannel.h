// The process-wide keep-alive channel towards the router: transport code that has no reference to
// the keep-alive client hands transport commands or command records to it, and they go out on the
// keep-alive session's queue. The network side installs the one instance at start-up and removes
// it at shut-down; the keep-alive handler (no-route answers), the router command handlers and the
// transport statistics send through it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace rdhelper {
class BCommand;
class CCommand;
} // namespace rdhelper

namespace rdasiolib {

class CKeepAliveChannel {
public:
    virtual ~CKeepAliveChannel() = default;

    // The form every channel implements; a flag other than 0 is the queue's resend-after-reconnect
    // mark. Nothing is reported back: once handed over, the commands wait in the keep-alive queue.
    virtual void SendCmds(const std::vector<rdhelper::CCommand>& commands, uint32_t flag) = 0;
    // These go through SendCmds unless a channel takes them itself (the keep-alive client's
    // channel does, so that what is moved in is not copied).
    virtual void SendCommand(const rdhelper::CCommand& command, bool resendAfterReconnect);
    virtual void SendCommands(const std::vector<rdhelper::CCommand>& commands, bool resendAfterReconnect);
    virtual void SendCommand(rdhelper::CCommand&& command, bool resendAfterReconnect);
    virtual void SendCommands(std::vector<rdhelper::CCommand>&& commands, bool resendAfterReconnect);

    // Any thread. Without an installed instance the commands are logged and dropped.
    // The record goes out in clear as CMD_BUDDY pieces behind a routing prefix of this client's
    // own ID, all in one batch so that they are queued together and in order.
    static void SendBCommand(const rdhelper::BCommand& command, bool resendAfterReconnect);
    static void SendCommandsMoved(std::vector<rdhelper::CCommand>&& commands, bool resendAfterReconnect);
    static void SendCommandsCopied(const std::vector<rdhelper::CCommand>& commands, bool resendAfterReconnect);

    // None until the network side installs one. A send holds its copy, so a replacement that
    // overlaps it deletes the old instance only once the send has returned.
    static std::shared_ptr<CKeepAliveChannel> GetInstance();
    // Replaces (and so deletes) the installed instance; an empty pointer removes it.
    static void SetInstance(std::shared_ptr<CKeepAliveChannel> channel);
};

} // namespace rdasiolib
