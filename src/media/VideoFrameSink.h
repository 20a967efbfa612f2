// Where a partner's camera video goes once its decoder parameters arrived: the session's video
// widget, or the session player when a recording is played. The video pipeline registers the
// factory at start-up (tests register fakes); without one no decoder is made and packets are
// dropped.
#pragma once

#include <functional>
#include <memory>

namespace rdhelper {
class BCommand;
struct ByteArrayTuple;
} // namespace rdhelper

namespace rdshared {
class CConnectParam;
class CServerClientBase;
} // namespace rdshared

namespace rdmultimedia {

class VideoFrameSink {
public:
    enum class Target { VideoWidget, SessionPlayer };
    using SessionReference = std::weak_ptr<rdshared::CServerClientBase>;
    using Factory = std::function<std::shared_ptr<VideoFrameSink>(
        Target, const std::shared_ptr<rdshared::CConnectParam>&, const SessionReference&, const rdhelper::BCommand&)>;

    virtual ~VideoFrameSink() = default;
    // New decoder parameters from the same sender.
    virtual void Reinitialize(const SessionReference& session, const rdhelper::BCommand& parameters) = 0;
    virtual void Decode(const SessionReference& session, const rdhelper::ByteArrayTuple& packet) = 0;

    static void SetFactory(Factory factory);
    // Empty while no factory is registered.
    static std::shared_ptr<VideoFrameSink> Create(Target target, const std::shared_ptr<rdshared::CConnectParam>& params,
                                                  const SessionReference& session, const rdhelper::BCommand& parameters);
};

} // namespace rdmultimedia
