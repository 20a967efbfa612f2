// The process-wide keep-alive channel towards the router: what is handed to it goes out on the
// keep-alive session. The keep-alive handler answers for clients without a route through it.
// Only the send the transport uses is here; the channel's own life belongs to the network side,
// which installs the instance.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace rdhelper {
class CCommand;
}

namespace rdasiolib {

class CKeepAliveChannel {
public:
    virtual ~CKeepAliveChannel() = default;

    // Puts the commands on the keep-alive session; the flag is passed through to it.
    virtual void SendCmds(const std::vector<rdhelper::CCommand>& commands, uint32_t flag) = 0;

    // None until the network side installs one.
    static std::shared_ptr<CKeepAliveChannel> GetInstance();
    static void SetInstance(std::shared_ptr<CKeepAliveChannel> channel);
};

} // namespace rdasiolib
