#include "transport/CKeepAliveChannel.h"

#include <mutex>

namespace rdasiolib {

namespace {

std::mutex g_Lock;
std::shared_ptr<CKeepAliveChannel> g_Channel;

} // namespace

std::shared_ptr<CKeepAliveChannel> CKeepAliveChannel::GetInstance()
{
    std::lock_guard held(g_Lock);
    return g_Channel;
}

void CKeepAliveChannel::SetInstance(std::shared_ptr<CKeepAliveChannel> channel)
{
    std::lock_guard held(g_Lock);
    g_Channel = std::move(channel);
}

} // namespace rdasiolib
