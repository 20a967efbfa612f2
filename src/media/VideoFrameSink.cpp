#include "media/VideoFrameSink.h"

#include <mutex>
#include <utility>

namespace rdmultimedia {

namespace {
std::mutex g_factoryLock;
VideoFrameSink::Factory g_factory;
} // namespace

void VideoFrameSink::SetFactory(Factory factory)
{
    std::lock_guard lock(g_factoryLock);
    g_factory = std::move(factory);
}

std::shared_ptr<VideoFrameSink> VideoFrameSink::Create(Target target, const std::shared_ptr<rdshared::CConnectParam>& params,
                                                       const SessionReference& session,
                                                       const rdhelper::BCommand& parameters)
{
    Factory factory;
    {
        std::lock_guard lock(g_factoryLock);
        factory = g_factory;
    }
    return factory ? factory(target, params, session, parameters) : nullptr;
}

} // namespace rdmultimedia
