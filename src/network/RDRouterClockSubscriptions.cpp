#include "network/RDRouterClockSubscriptions.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "ipc/CProcessConnector.h"
#include "ipc/IpcRouterClock.h"
#include "ipc/RouterTimeText.h"
#include "network/IRDClock.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <tuple>

namespace rdnetwork {

using rdhelper::BCommand;
using rdhelper::CProcessConnector;

namespace {

bool SameConnector(const std::weak_ptr<CProcessConnector>& entry, const std::shared_ptr<CProcessConnector>& connector)
{
    // By control block, so that a connection gone and a new one at its address are never taken
    // for each other.
    return !entry.owner_before(connector) && !connector.owner_before(entry);
}

// The kernel's word on the peer where it has one; otherwise the ID that the handshake recorded,
// which decides only where the connection comes in the broadcast order.
int32_t ProcessIdOf(const CProcessConnector& connector)
{
    if (const std::optional<int32_t> verified = connector.GetVerifiedProcessID())
        return *verified;
    return static_cast<int32_t>(connector.GetProcessID());
}

} // namespace

RDRouterClockSubscriptions::Impl::~Impl() = default;

std::shared_ptr<IRDClock> RDRouterClockSubscriptions::Impl::LockClock() const
{
    std::lock_guard held(m_clockLock);
    return m_routerClock.lock();
}

void RDRouterClockSubscriptions::Impl::SetRouterClock(const std::shared_ptr<IRDClock>& clock)
{
    std::lock_guard held(m_clockLock);
    const std::shared_ptr<IRDClock> current = m_routerClock.lock();
    if (current == clock)
        return;
    m_clockConnection.disconnect();
    if (clock) {
        const std::shared_ptr<Impl> self = weak_from_this().lock();
        if (!self) {
            RD_LOG(rdhelper::LogLevel::Error, L"RDRouterClockSubscriptions::SetRouterClock(): not shared; no clock");
            m_routerClock.reset();
            return;
        }
        // The slot keeps the object alive for as long as it is connected.
        m_clockConnection = clock->ConnectTimeReceived([self](const std::wstring& text) { self->BroadcastTime(text); });
    }
    m_routerClock = clock;
}

void RDRouterClockSubscriptions::Impl::Remove(const std::shared_ptr<CProcessConnector>& connector)
{
    std::erase_if(m_subscribers, [&](const Entry& entry) { return SameConnector(entry.connector, connector); });
}

void RDRouterClockSubscriptions::Impl::Subscribe(const std::shared_ptr<CProcessConnector>& connector)
{
    if (!connector)
        return;
    const int32_t processId = ProcessIdOf(*connector);
    // The send under the lock keeps a broadcast from collecting the new subscriber before it has
    // the current time, which would then overtake the newer relayed one.
    std::lock_guard held(m_subscribersLock);
    Remove(connector);
    Entry entry{processId, m_nextSequence++, connector};
    const auto at = std::upper_bound(m_subscribers.begin(), m_subscribers.end(), entry, [](const Entry& a, const Entry& b) {
        return std::tie(a.processId, a.sequence) < std::tie(b.processId, b.sequence);
    });
    m_subscribers.insert(at, std::move(entry));
    SendCurrentTime(connector);
}

void RDRouterClockSubscriptions::Impl::Unsubscribe(const std::shared_ptr<CProcessConnector>& connector)
{
    if (!connector)
        return;
    std::lock_guard held(m_subscribersLock);
    Remove(connector);
}

void RDRouterClockSubscriptions::Impl::SendCurrentTime(const std::shared_ptr<CProcessConnector>& connector)
{
    if (!connector)
        return;
    const std::shared_ptr<IRDClock> clock = LockClock();
    if (!clock)
        return;
    // Asking a clock that knows no time makes it ask the router; the answer comes as a broadcast.
    const boost::posix_time::ptime time = clock->GetTime();
    if (time.is_special())
        return;
    connector->SendBCommand(MakeRouterTimeCommand(rdinterprocessbase::FormatRouterTime(time)));
}

void RDRouterClockSubscriptions::Impl::BroadcastTime(const std::wstring& timeText)
{
    const BCommand command = MakeRouterTimeCommand(timeText);
    for (const std::shared_ptr<CProcessConnector>& connector : GetLiveSubscribers())
        connector->SendBCommand(command);
}

std::vector<std::shared_ptr<CProcessConnector>> RDRouterClockSubscriptions::Impl::GetLiveSubscribers()
{
    std::vector<std::shared_ptr<CProcessConnector>> live;
    std::lock_guard held(m_subscribersLock);
    live.reserve(m_subscribers.size());
    std::erase_if(m_subscribers, [&live](const Entry& entry) {
        std::shared_ptr<CProcessConnector> connector = entry.connector.lock();
        if (!connector)
            return true;
        live.push_back(std::move(connector));
        return false;
    });
    return live;
}

std::size_t RDRouterClockSubscriptions::Impl::GetSubscriberCount() const
{
    std::lock_guard held(m_subscribersLock);
    return m_subscribers.size();
}

RDRouterClockSubscriptions::RDRouterClockSubscriptions() : m_impl(std::make_shared<Impl>()) {}

RDRouterClockSubscriptions::~RDRouterClockSubscriptions() = default;

void RDRouterClockSubscriptions::SetRouterClock(const std::shared_ptr<IRDClock>& clock)
{
    m_impl->SetRouterClock(clock);
}

void RDRouterClockSubscriptions::Subscribe(const std::shared_ptr<CProcessConnector>& connector)
{
    m_impl->Subscribe(connector);
}

void RDRouterClockSubscriptions::Unsubscribe(const std::shared_ptr<CProcessConnector>& connector)
{
    m_impl->Unsubscribe(connector);
}

void RDRouterClockSubscriptions::SendCurrentTime(const std::shared_ptr<CProcessConnector>& connector)
{
    m_impl->SendCurrentTime(connector);
}

void RDRouterClockSubscriptions::ReceiveRequest(const BCommand& request,
                                                const std::shared_ptr<CProcessConnector>& connector)
{
    const uint32_t action = request.GetParamU32(kParamAction).value;
    switch (action) {
    case ActionSubscribe:
        Subscribe(connector);
        break;
    case ActionUnsubscribe:
        Unsubscribe(connector);
        break;
    case ActionSendCurrentTime:
        SendCurrentTime(connector);
        break;
    default:
        RD_LOG_LIMITED(m_logLimiter, L"unknown action", rdhelper::LogLevel::Error,
                       boost::wformat(L"CInterProcessNetwork::Receive_SubscribeToRouterTime() Unknown action %1%") %
                           action);
        break;
    }
}

BCommand RDRouterClockSubscriptions::MakeRouterTimeCommand(const std::wstring& timeText)
{
    BCommand command(rdinterprocessbase::IpcRouterClock::CommandRouterTime, BCommand::ClassIpcControl);
    command.SetParamString(rdinterprocessbase::IpcRouterClock::ParamRouterTime, timeText);
    return command;
}

} // namespace rdnetwork
