// The keep-alive channel of this program: each send hands the commands to the queue of the one
// process-wide keep-alive client, looked up anew on every call. The network start-up installs it
// and the shut-down removes it, before the keep-alive client itself goes.
#pragma once

#include "transport/CKeepAliveChannel.h"

namespace Rondelmark_ClientFunctions {

class CKeepAliveChannelClient : public rdasiolib::CKeepAliveChannel {
public:
    // Makes a new instance the process-wide channel; the one it replaces is deleted.
    static void Install();
    static void Uninstall();

    // Any thread; the keep-alive session posts the queueing onto its strand. Without a keep-alive
    // client the commands are logged and dropped.
    void SendCmds(const std::vector<rdhelper::CCommand>& commands, uint32_t flag) override;
    void SendCommand(const rdhelper::CCommand& command, bool resendAfterReconnect) override;
    void SendCommands(const std::vector<rdhelper::CCommand>& commands, bool resendAfterReconnect) override;
    void SendCommand(rdhelper::CCommand&& command, bool resendAfterReconnect) override;
    void SendCommands(std::vector<rdhelper::CCommand>&& commands, bool resendAfterReconnect) override;
};

} // namespace Rondelmark_ClientFunctions
