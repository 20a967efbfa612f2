#include "media/voip/VoiceSenderSessionFormatChannelManager.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "media/pipeline/ThreadPool.h"
#include "media/voip/VoIPV1BCommandSender.h"
#include "media/voip/VoIPV3BCommandSender.h"
#include "media/voip/VoiceSenderFormatChannel.h"
#include "session/CServerClientBase.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

namespace rdmultimedia {

std::shared_ptr<VoiceSenderSessionFormatChannelManager> VoiceSenderSessionFormatChannelManager::Create(
    int sessionId, const std::shared_ptr<VoiceSenderFormatChannel>& v3, const std::shared_ptr<VoiceSenderFormatChannel>& v1,
    const std::shared_ptr<MultimediaPipeline::ThreadPool>& pool, const std::wstring& prefix, SessionFinder finder)
{
    std::shared_ptr<VoiceSenderSessionFormatChannelManager> manager(new VoiceSenderSessionFormatChannelManager(
        sessionId, v3, v1, pool, prefix, finder ? std::move(finder) : VoIPChannelsOfSession::DefaultSessionFinder()));
    manager->Init();
    return manager;
}

VoiceSenderSessionFormatChannelManager::VoiceSenderSessionFormatChannelManager(
    int sessionId, const std::weak_ptr<VoiceSenderFormatChannel>& v3, const std::weak_ptr<VoiceSenderFormatChannel>& v1,
    const std::shared_ptr<MultimediaPipeline::ThreadPool>& pool, const std::wstring& prefix, SessionFinder finder)
    : m_SessionId(sessionId),
      m_Strand(std::make_unique<Strand>(*MultimediaPipeline::RequirePool(pool)->GetIOService())),
      m_ThreadPool(pool),
      m_Finder(std::move(finder))
{
    m_VoipChannels = VoIPChannelsOfSession::Create(sessionId, m_Finder);
    ApplyLogPrefix(prefix);
    m_Channels[VoIP_V3].SetFormatChannel(v3);
    m_Channels[VoIP_V1].SetFormatChannel(v1);
}

VoiceSenderSessionFormatChannelManager::~VoiceSenderSessionFormatChannelManager()
{
    // The channels' slots point at this object: none may run once it has gone.
    if (m_VoipChannels)
        m_VoipChannels->Stop();
}

void VoiceSenderSessionFormatChannelManager::ApplyLogPrefix(const std::wstring& prefix)
{
    m_SessionPrefix = (boost::wformat(L"%sSession %d: ") % prefix % m_SessionId).str();
    m_LogPrefix = (boost::wformat(L"%sChannel manager: ") % m_SessionPrefix).str();
    if (m_VoipChannels)
        m_VoipChannels->SetLogPrefix(m_SessionPrefix);
    m_Channels[VoIP_V3].SetLogPrefix(m_SessionId, VoIP_V3);
    m_Channels[VoIP_V1].SetLogPrefix(m_SessionId, VoIP_V1);
}

void VoiceSenderSessionFormatChannelManager::SetLogPrefix(const std::wstring& prefix)
{
    if (!m_Initialised) {
        ApplyLogPrefix(prefix);
        return;
    }
    Post([prefix](VoiceSenderSessionFormatChannelManager& self) { self.ApplyLogPrefix(prefix); });
}

void VoiceSenderSessionFormatChannelManager::Post(std::function<void(VoiceSenderSessionFormatChannelManager&)> work)
{
    // The last owner may be letting go while a channel event still arrives.
    auto self = weak_from_this().lock();
    if (!self)
        return;
    boost::asio::post(*m_Strand, [self = std::move(self), work = std::move(work)] { work(*self); });
}

void VoiceSenderSessionFormatChannelManager::Init()
{
    // The slots hold the manager weakly: an event may arrive while it is being destroyed.
    const std::weak_ptr<VoiceSenderSessionFormatChannelManager> weak = weak_from_this();
    m_VoipChannels->Init(
        [weak](const VoIP_Version& version, bool used) {
            if (const auto self = weak.lock())
                self->OnUsageSwitched(version, used);
        },
        [weak](const VoIP_Version& version) {
            if (const auto self = weak.lock())
                self->OnNewSubscriber(version);
        },
        [weak](VoIP_Version version, uint32_t data, uint32_t control) {
            if (const auto self = weak.lock())
                self->OnChannelCreated(version, data, control);
        });
    m_Initialised = true;
    RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"%sInitialized") % m_LogPrefix);
}

void VoiceSenderSessionFormatChannelManager::Terminate()
{
    Post([](VoiceSenderSessionFormatChannelManager& self) {
        self.m_VoipChannels->Stop();
        self.m_Channels[VoIP_V3].DropObserverConnection();
        // An ended session's branches leave their format channels, so the encoders stop when no
        // other session takes them.
        for (auto& [version, channel] : self.m_Channels)
            channel.Deactivate();
    });
}

void VoiceSenderSessionFormatChannelManager::ConnectSentCommandsObserver(const IVoIPBCommandSender::SentCommandsSlot& slot)
{
    Post([slot](VoiceSenderSessionFormatChannelManager& self) { self.m_Channels[VoIP_V3].ConnectSentCommandsObserver(slot); });
}

void VoiceSenderSessionFormatChannelManager::DisconnectSentCommandsObserver()
{
    Post([](VoiceSenderSessionFormatChannelManager& self) { self.m_Channels[VoIP_V3].DisconnectSentCommandsObserver(); });
}

void VoiceSenderSessionFormatChannelManager::SetPipingStatus(bool transmit)
{
    Post([transmit](VoiceSenderSessionFormatChannelManager& self) {
        self.m_Channels[VoIP_V3].SetPipingStatus(transmit);
        self.m_Channels[VoIP_V1].SetPipingStatus(transmit);
    });
}

void VoiceSenderSessionFormatChannelManager::Inspect(
    std::function<void(const std::map<VoIP_Version, VoiceSenderSessionFormatChannel>&)> work)
{
    Post([work = std::move(work)](VoiceSenderSessionFormatChannelManager& self) { work(self.m_Channels); });
}

void VoiceSenderSessionFormatChannelManager::OnUsageSwitched(VoIP_Version version, bool used)
{
    Post([version, used](VoiceSenderSessionFormatChannelManager& self) {
        if (version != VoIP_V1 && version != VoIP_V3)
            return;
        RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"%sVoIP channel for version %s switched usage to %d") %
                                                self.m_LogPrefix % VoIPVersionLogPrefix(version) % int(used));
        self.m_Channels[version].SetUsage(used);
    });
}

void VoiceSenderSessionFormatChannelManager::OnNewSubscriber(VoIP_Version version)
{
    Post([version](VoiceSenderSessionFormatChannelManager& self) {
        if (version != VoIP_V1 && version != VoIP_V3)
            return;
        RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"%sVoIP channel for version %s has new subscriber") %
                                                self.m_LogPrefix % VoIPVersionLogPrefix(version));
        self.m_Channels[version].InitConnection();
    });
}

void VoiceSenderSessionFormatChannelManager::OnChannelCreated(VoIP_Version version, uint32_t dataStreamId,
                                                              uint32_t controlStreamId)
{
    Post([version, dataStreamId, controlStreamId](VoiceSenderSessionFormatChannelManager& self) {
        if (version != VoIP_V1 && version != VoIP_V3)
            return;
        RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"%sVoIP channel created for version %s") % self.m_LogPrefix %
                                                VoIPVersionLogPrefix(version));
        VoiceSenderSessionFormatChannel& channel = self.m_Channels[version];
        channel.SetSender(self.CreateSender(channel.GetFormatChannel(), dataStreamId, controlStreamId));
        RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"%sSession-format channel for %s built") % self.m_LogPrefix %
                                                VoIPVersionLogPrefix(version));
    });
}

std::shared_ptr<IVoIPBCommandSender>
VoiceSenderSessionFormatChannelManager::CreateSender(const std::shared_ptr<VoiceSenderFormatChannel>& formatChannel,
                                                     uint32_t dataStreamId, uint32_t controlStreamId)
{
    if (!formatChannel)
        return {};
    const auto session = m_Finder ? m_Finder(uint32_t(m_SessionId)) : nullptr;
    std::shared_ptr<IVoIPBCommandSender> sender;
    if (formatChannel->GetVersion() == VoIP_V1) {
        if (!session)
            return {};
        sender = std::make_shared<VoIPV1BCommandSender>(session->GetSocket(), formatChannel->GetInitCommand());
    } else if (formatChannel->GetVersion() == VoIP_V3) {
        const auto init = formatChannel->GetInitCommand();
        if (!session || !init) {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"%1%VoiceSenderSessionFormatChannelManager: VoIPBCommandSender not created (%2%, %3%)") %
                       m_LogPrefix % static_cast<const void*>(session.get()) %
                       static_cast<const void*>(formatChannel.get()));
            return {};
        }
        const std::weak_ptr<rdshared::CPseudoSocket> socket = session->GetSocket();
        sender = std::make_shared<VoIPV3BCommandSender>(controlStreamId, dataStreamId, *init, socket);
    } else {
        return {};
    }
    if (sender)
        sender->SetLogPrefix(m_SessionPrefix);
    return sender;
}

} // namespace rdmultimedia
