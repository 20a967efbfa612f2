#include "network/ControlCenterPacketRelay.h"

#include "core/BCommand.h"
#include "core/LocalAddress.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "crypto/CAESEncryption.h"
#include "ipc/CProcessConnector.h"
#include "network/CMasterConnectorAsio.h"
#include "network/CSendCommandToMaster.h"
#include "network/PendingAuthenticationTexts.h"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace rdnetwork {

namespace LogLevel = rdhelper::LogLevel;
using rdhelper::BCommand;

// The master requests running for each OS session.
class MasterRequestsInFlight {
public:
    bool Admit(int32_t osSession)
    {
        std::lock_guard held(m_lock);
        std::size_t& running = m_running[osSession];
        if (running >= ControlCenterPacketRelay::kMaxMasterRequestsPerOSSession)
            return false;
        ++running;
        return true;
    }
    void Release(int32_t osSession)
    {
        std::lock_guard held(m_lock);
        const auto found = m_running.find(osSession);
        if (found != m_running.end() && --found->second == 0)
            m_running.erase(found);
    }

private:
    std::mutex m_lock;
    std::map<int32_t, std::size_t> m_running;
};

namespace {

// One running request's place: given back once, when the answer comes or when the request is
// dropped unanswered. Every copy of the request's callback shares it.
class Place {
public:
    Place(std::shared_ptr<MasterRequestsInFlight> inFlight, int32_t osSession)
        : m_inFlight(std::move(inFlight)), m_osSession(osSession)
    {
    }
    ~Place() { Release(); }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    void Release()
    {
        if (!m_released.exchange(true))
            m_inFlight->Release(m_osSession);
    }

private:
    const std::shared_ptr<MasterRequestsInFlight> m_inFlight;
    const int32_t m_osSession;
    std::atomic<bool> m_released{false};
};

std::shared_ptr<Place> HoldPlace(const std::shared_ptr<MasterRequestsInFlight>& inFlight, int32_t osSession)
{
    return std::make_shared<Place>(inFlight, osSession);
}

} // namespace

ControlCenterPacketRelay::Links ControlCenterPacketRelay::Links::Defaults()
{
    Links links;
    links.requestPublicKey = [](uint32_t id, KeyCallback done) {
        CMasterConnectorAsio::RequestPublicKey(std::move(done), id);
    };
    links.sendToMaster = [](BCommand& command, uint32_t senderId) {
        CSendCommandToMaster::SendBCommandToMaster(command, senderId);
    };
    links.localAddresses = [] { return LocalIPVector(); };
    links.ping = [](const std::wstring& httpIn, const std::wstring& tcpIn, std::function<void()> done) {
        CMasterConnectorAsio::PingClient(httpIn, tcpIn, std::move(done));
    };
    return links;
}

ControlCenterPacketRelay::ControlCenterPacketRelay(Links links)
    : m_links(std::move(links)), m_inFlight(std::make_shared<MasterRequestsInFlight>()),
      m_logLimiter(std::make_shared<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"ControlCenterPacketRelay"); }))
{
}

ControlCenterPacketRelay::~ControlCenterPacketRelay() = default;

bool ControlCenterPacketRelay::Receive(const BCommand& command,
                                       const std::shared_ptr<rdhelper::CProcessConnector>& sender)
{
    if (command.GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassIpcControl || !sender)
        return false;
    switch (command.GetType()) {
    case kPacketType:
        SendPacket(command, sender);
        return true;
    case kRemovePendingType:
        PendingAuthenticationTextsInstance().Remove(command.GetParamU32(1).value, command.GetParamU32(2).value);
        return true;
    case kPingClientType:
        PingClient(sender);
        return true;
    default:
        return false;
    }
}

void ControlCenterPacketRelay::SendPacket(const BCommand& request,
                                          const std::shared_ptr<rdhelper::CProcessConnector>& sender)
{
    const uint32_t recipient = request.GetParamU32(2).value;
    const uint32_t senderId = sender->GetHalvornID();
    if (!m_links.requestPublicKey || !AdmitRequest(*sender))
        return;
    m_links.requestPublicKey(
        recipient, [request, senderId, recipient, limiter = m_logLimiter,
                    send = m_links.sendToMaster,
                    place = HoldPlace(m_inFlight, sender->GetSessionID())](const GetPublicKeyResponse& key) {
            // The master has answered: the place is free whether the callback is kept or not.
            place->Release();
            const auto packet = SealPacket(request, senderId, key);
            if (!packet) {
                // Plain would hand the payload to every router on the way.
                RD_LOG_LIMITED(*limiter, L"packet without a usable key", LogLevel::Error,
                               boost::wformat(L"ControlCenterPacketRelay: no usable public key for %1% (answer "
                                              L"%2%); the packet of %3% is not sent") %
                                   recipient % key.result % senderId);
                return;
            }
            const auto key5 = request.GetParamU32(5);
            const auto text = request.GetParamString(6);
            if (key5.length == 4 && text.length != 0 && !text.value.empty())
                PendingAuthenticationTextsInstance().Put(text.value, recipient, key5.value);
            if (send)
                send(*packet, senderId);
        });
}

std::shared_ptr<BCommand> ControlCenterPacketRelay::SealPacket(const BCommand& request, uint32_t senderId,
                                                               const GetPublicKeyResponse& key)
{
    if (key.result != GetPublicKeyResponse::kOK || !key.keyData.data || key.keyData.length == 0)
        return nullptr;
    rdhelper::CAESEncryption cipher;
    if (!cipher.ReadPartnerPublicKey(key.keyData.data.get(), key.keyData.length))
        return nullptr;
    const rdhelper::ByteArrayTuple payload = request.GetParam(3);
    const uint64_t capacity = uint64_t(payload.length) * 3 / 2 + 128;
    if (capacity > std::numeric_limits<uint32_t>::max())
        return nullptr;
    std::vector<uint8_t> sealed(capacity);
    if (payload.length != 0)
        std::memcpy(sealed.data(), payload.data.get(), payload.length);
    uint32_t length = payload.length;
    if (!cipher.RSAEncrypt(sealed.data(), length, uint32_t(capacity)))
        return nullptr;
    auto packet = std::make_shared<BCommand>(kMasterPacketType, BCommand::ClassAccount);
    packet->SetParamU32(kParamKind, kMasterPacketKind);
    packet->SetParamU32(2, request.GetParamU32(1).value);
    packet->SetParamU32(1, senderId);
    packet->SetParamU32(3, request.GetParamU32(2).value);
    packet->SetParam(5, sealed.data(), int32_t(length));
    packet->SetParamU8(6, kMarkerSealed);
    packet->SetParamU32(7, request.GetParamU32(4).value);
    packet->SetParamU32(8, request.GetParamU32(7).value);
    return packet;
}

std::wstring ControlCenterPacketRelay::PingAddressText(const std::vector<std::wstring>& addresses)
{
    std::wstring text;
    const std::size_t count = std::min(addresses.size(), kPingAddresses);
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0)
            text += L',';
        text += addresses[i];
    }
    return text + L':';
}

void ControlCenterPacketRelay::PingClient(const std::shared_ptr<rdhelper::CProcessConnector>& sender)
{
    if (!m_links.ping || !AdmitRequest(*sender))
        return;
    const std::wstring addresses = PingAddressText(m_links.localAddresses ? m_links.localAddresses()
                                                                          : std::vector<std::wstring>());
    m_links.ping(addresses + kPingHttpPort, addresses + kPingTcpPort,
                 [place = HoldPlace(m_inFlight, sender->GetSessionID())] { place->Release(); });
}

bool ControlCenterPacketRelay::AdmitRequest(const rdhelper::CProcessConnector& sender)
{
    if (m_inFlight->Admit(sender.GetSessionID()))
        return true;
    RD_LOG_LIMITED(*m_logLimiter, L"master requests of an OS session refused", LogLevel::Error,
                   boost::wformat(L"ControlCenterPacketRelay: OS session %1% has %2% master requests running; the "
                                  L"request of process %3% is refused") %
                       sender.GetSessionID() % kMaxMasterRequestsPerOSSession % sender.GetProcessID());
    return false;
}

} // namespace rdnetwork
