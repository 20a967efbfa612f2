#include "gui/testfeature/PrivateStreamTestFeature.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/CTimedCallback.h"
#include "session/ParticipantDestination.h"

#include <boost/format.hpp>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

namespace rdgui::testfeature {

using rdhelper::BCommand;
namespace LogLevel = rdhelper::LogLevel;
using rdhelper::ParticipantIdentifier;

namespace {

std::optional<uint64_t> WholeNumber(const char* text, uint64_t maximum)
{
    if (!text || !*text)
        return std::nullopt;
    uint64_t value = 0;
    const char* end = text + std::strlen(text);
    const auto [at, error] = std::from_chars(text, end, value);
    if (error != std::errc() || at != end || value > maximum)
        return std::nullopt;
    return value;
}

// Never destroyed: sessions may still end while the process's statics go.
struct Registry {
    std::mutex lock;
    std::map<uint32_t, std::shared_ptr<PrivateStreamTestFeature>> features;
};

Registry& Features()
{
    static Registry* registry = new Registry;
    return *registry;
}

} // namespace

PrivateStreamTestSettings PrivateStreamTestSettings::FromEnvironment()
{
    PrivateStreamTestSettings settings;
    const char* enabled = std::getenv(kEnableVariable);
    settings.enabled = enabled && std::strcmp(enabled, "1") == 0;
    if (const auto send = WholeNumber(std::getenv(kSendVariable), UINT32_MAX))
        settings.sendTransmission = uint32_t(*send);
    if (const auto wait = WholeNumber(std::getenv(kWaitVariable), uint64_t(kProductWait.count())); wait && *wait > 0)
        settings.wait = std::chrono::milliseconds(*wait);
    return settings;
}

bool ClassicSessionsOnStreams()
{
    // The network side asks often; the environment stays as the program was started with it.
    static const bool onStreams = PrivateStreamTestSettings::FromEnvironment().enabled;
    return onStreams;
}

void PrivateStreamTestFeature::TryStart(uint32_t sessionId,
                                        const std::shared_ptr<rdshared::CParticipantManager>& participants,
                                        const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                                        const ParticipantIdentifier& given)
{
    PrivateStreamTestSettings settings = PrivateStreamTestSettings::FromEnvironment();
    if (!settings.enabled || !participants || !socket || sessionId == 0)
        return;
    const ParticipantIdentifier own = participants->GetMyParticipantIdentifier();
    if (own == ParticipantIdentifier())
        return;
    const ParticipantIdentifier partner = given != ParticipantIdentifier() ? given : participants->GetPartnerIdentifier();
    if (partner == ParticipantIdentifier() || partner == own)
        return;
    std::shared_ptr<PrivateStreamTestFeature> feature;
    {
        Registry& registry = Features();
        std::lock_guard lock(registry.lock);
        if (registry.features.count(sessionId))
            return;
        feature = std::make_shared<PrivateStreamTestFeature>(sessionId, partner, participants, socket, settings);
        registry.features.emplace(sessionId, feature);
    }
    RD_LOG(LogLevel::Info, boost::wformat(L"PrivateStreamTestFeature[%1%]: started for %2%, the transmission wait "
                                          L"is %3% ms") %
                               sessionId % rdclientbase::ParticipantIdentifierText(partner) % settings.wait.count());
    feature->Register();
}

bool PrivateStreamTestFeature::Receive(uint32_t sessionId, const std::shared_ptr<BCommand>& command)
{
    if (!command || command->GetType() != kTypeChunks ||
        command->GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSession ||
        command->GetParam(kParamInstance).length != 0)
        return false;
    const auto feature = Find(sessionId);
    if (!feature || command->GetParticipantId() != feature->m_partner)
        return false;
    feature->Received(*command);
    return true;
}

void PrivateStreamTestFeature::Forget(uint32_t sessionId)
{
    std::shared_ptr<PrivateStreamTestFeature> gone;
    Registry& registry = Features();
    std::lock_guard lock(registry.lock);
    if (const auto found = registry.features.find(sessionId); found != registry.features.end()) {
        gone = std::move(found->second);
        registry.features.erase(found);
    }
}

std::shared_ptr<PrivateStreamTestFeature> PrivateStreamTestFeature::Find(uint32_t sessionId)
{
    Registry& registry = Features();
    std::lock_guard lock(registry.lock);
    const auto found = registry.features.find(sessionId);
    return found == registry.features.end() ? nullptr : found->second;
}

PrivateStreamTestFeature::PrivateStreamTestFeature(uint32_t sessionId, const ParticipantIdentifier& partner,
                                                   const std::shared_ptr<rdshared::CParticipantManager>& participants,
                                                   const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                                                   PrivateStreamTestSettings settings)
    : m_sessionId(sessionId), m_partner(partner), m_participants(participants), m_socket(socket),
      m_settings(std::move(settings)),
      m_logLimiter(std::make_unique<rdhelper::LogRepeatLimiter>(
          [sessionId] { return (boost::wformat(L"PrivateStreamTestFeature[%1%]") % sessionId).str(); }))
{
}

PrivateStreamTestFeature::~PrivateStreamTestFeature() = default;

uint32_t PrivateStreamTestFeature::StreamId() const
{
    std::lock_guard lock(m_lock);
    return m_streamId;
}

void PrivateStreamTestFeature::Register()
{
    const auto participants = m_participants.lock();
    if (!participants)
        return;
    const std::weak_ptr<PrivateStreamTestFeature> weak = weak_from_this();
    participants->RegisterNewStream(
        kStreamType,
        [weak](const BCommand& answer, rdclientbase::ECallbackResult result) {
            if (const auto self = weak.lock())
                self->OnRegistered(answer, result);
        },
        kPriority, false, kValue105, false, true, kRequiredFeatures, m_partner);
}

void PrivateStreamTestFeature::OnRegistered(const BCommand& answer, uint32_t result)
{
    if (result != rdclientbase::CallbackAnswered) {
        RD_LOG(LogLevel::Warning, boost::wformat(L"PrivateStreamTestFeature[%1%]: the stream's registration "
                                                 L"ended with result %2%") %
                                      m_sessionId % result);
        return;
    }
    const auto id = answer.GetParamU32(3);
    if (id.length == 0 || id.value == 0) {
        RD_LOG(LogLevel::Warning,
               boost::wformat(L"PrivateStreamTestFeature[%1%]: the registration's answer holds no stream ID") %
                   m_sessionId);
        return;
    }
    {
        std::lock_guard lock(m_lock);
        m_streamId = id.value;
    }
    RD_LOG(LogLevel::Info, boost::wformat(L"PrivateStreamTestFeature[%1%]: registered stream %2% of type %3%") %
                               m_sessionId % id.value % kStreamType);
    if (m_settings.sendTransmission)
        SendChunks(*m_settings.sendTransmission);
}

bool PrivateStreamTestFeature::SendChunks(uint32_t transmission)
{
    const uint32_t stream = StreamId();
    const auto socket = m_socket.lock();
    if (stream == 0 || !socket || !socket->IsEnabled())
        return false;
    BCommand packet(kTypeChunks, BCommand::ClassSession);
    packet.SetParamU32(BCommand::ParamStreamId, stream);
    packet.SetParamU32(kParamTransmission, transmission);
    const bool sent = socket->Send(packet, rdshared::CPseudoSocket::SendClassSession, 1, {}, 0);
    RD_LOG(sent ? LogLevel::Info : LogLevel::Warning,
           boost::wformat(L"PrivateStreamTestFeature[%1%]: chunks of transmission %2% on stream %3% %4%") %
               m_sessionId % transmission % stream % (sent ? L"sent" : L"refused by the socket"));
    return sent;
}

void PrivateStreamTestFeature::Received(const BCommand& command)
{
    const auto stream = command.GetParamU32(BCommand::ParamStreamId);
    const auto transmission = command.GetParamU32(kParamTransmission);
    if (stream.length == 0 || transmission.length == 0) {
        RD_LOG_LIMITED(*m_logLimiter, L"PrivateStreamTestFeature malformed chunks", LogLevel::Warning,
                       boost::wformat(L"PrivateStreamTestFeature[%1%]: chunks without stream or transmission "
                                      L"dropped") %
                           m_sessionId);
        return;
    }
    RD_LOG_LIMITED(*m_logLimiter, L"PrivateStreamTestFeature chunks", LogLevel::Info,
                   boost::wformat(L"PrivateStreamTestFeature[%1%]: chunks of transmission %2% on stream %3% "
                                  L"from %4%") %
                       m_sessionId % transmission.value % stream.value %
                       rdclientbase::ParticipantIdentifierText(command.GetParticipantId()));
}

} // namespace rdgui::testfeature
