#include "media/CVideoChannel.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "media/VideoFrameSink.h"
#include "media/video/CVideoFrame.h"
#include "media/video/IVideoCodec.h"
#include "session/CConnectParam.h"
#include "session/CServerClientBase.h"

#include <utility>

namespace rdmultimedia {

namespace {

std::mutex g_sinkFactoryLock;
CVideoChannel::SinkFactory g_sinkFactory;

std::shared_ptr<IVideoFrameSink> MakeSink(CVideoChannel::SinkKind kind,
                                          const std::shared_ptr<rdshared::CServerClientBase>& session,
                                          const rdhelper::ParticipantIdentifier& participant, bool ownVideo)
{
    if (kind == CVideoChannel::SinkKind::SessionPlayer)
        return std::make_shared<CVideoFrameSinkToSessionPlayer>(session, participant.ToUInt64(), ownVideo);
    return std::make_shared<CVideoFrameSinkToVideoWidget>(participant.ToUInt64());
}

CVideoChannel::SinkFactory SinkFactoryNow()
{
    std::lock_guard lock(g_sinkFactoryLock);
    return g_sinkFactory ? g_sinkFactory : CVideoChannel::SinkFactory(MakeSink);
}

} // namespace

void CVideoChannel::SetSinkFactory(SinkFactory factory)
{
    std::lock_guard lock(g_sinkFactoryLock);
    g_sinkFactory = std::move(factory);
}

CVideoChannel::CVideoChannel(std::shared_ptr<IVideoFrameSink> sink, const rdhelper::BCommand& parameters)
    : m_sink(std::move(sink)),
      m_log(std::make_unique<rdhelper::LogRepeatLimiter>([participant = parameters.GetParticipantId()] {
          return L"CVideoChannel[" + std::to_wstring(participant.ToUInt64()) + L"]";
      }))
{
    CreateVideoDecoder(m_decoder, parameters, m_log.get());
}

CVideoChannel::~CVideoChannel()
{
    if (m_sink)
        m_sink->OnVideoStopped();
}

void CVideoChannel::Reinit(const rdhelper::BCommand& parameters)
{
    std::shared_ptr<IVideoCodec> previous;
    {
        std::lock_guard lock(m_lock);
        std::shared_ptr<IVideoCodec> decoder = m_decoder;
        CreateVideoDecoder(decoder, parameters, m_log.get());
        previous = std::exchange(m_decoder, std::move(decoder));
    }
}

void CVideoChannel::DecodePacket(const uint8_t* data, uint32_t size)
{
    const std::shared_ptr<IVideoCodec> decoder = GetDecoder();
    if (!decoder || !data || size == 0)
        return;
    const CVideoFrame packet(data, size, false);
    const auto picture = decoder->Process(packet);
    if (picture && m_sink)
        m_sink->OnVideoFrame(picture, decoder);
}

void CVideoChannel::UpdateSinkSession(const SessionReference& session)
{
    const auto given = session.lock();
    if (m_sink && given && given != m_sink->GetSession())
        m_sink->SetSession(given);
}

std::shared_ptr<IVideoCodec> CVideoChannel::GetDecoder() const
{
    std::lock_guard lock(m_lock);
    return m_decoder;
}

std::shared_ptr<CVideoChannel> CreateVideoChannel(const std::shared_ptr<rdshared::CServerClientBase>& session,
                                                  const rdhelper::BCommand& parameters)
{
    const auto& params = session ? session->GetConnectParam() : nullptr;
    const rdhelper::ParticipantIdentifier sender = parameters.GetParticipantId();
    const auto factory = SinkFactoryNow();
    std::shared_ptr<IVideoFrameSink> sink;
    if (params && params->GetConnectionMode() == rdshared::CConnectParam::ModeSessionPlayer) {
        sink = factory(CVideoChannel::SinkKind::SessionPlayer, session, sender,
                       sender == session->GetMyParticipantIdentifier());
    } else {
        sink = factory(CVideoChannel::SinkKind::VideoWidget, session, sender, false);
        if (sink && session)
            sink->SetSession(session);
    }
    return std::make_shared<CVideoChannel>(std::move(sink), parameters);
}

} // namespace rdmultimedia
