#include "network/RDRouterClockSubscriptions.h"

#include "core/BCommand.h"
#include "ipc/InterProcessBase.h"
#include "ipc/IpcRouterClock.h"
#include "ipc/RouterTimeText.h"

namespace rdnetwork {

RDRouterClockSubscriptions::RDRouterClockSubscriptions(CurrentTime currentTime) : m_currentTime(std::move(currentTime))
{
}

void RDRouterClockSubscriptions::Subscribe(uint32_t processTypes)
{
    uint32_t added = 0;
    {
        std::lock_guard lock(m_mutex);
        added = processTypes & ~m_subscribers;
        m_subscribers |= processTypes;
    }
    if (added != 0 && m_currentTime)
        Send(m_currentTime(), added);
}

void RDRouterClockSubscriptions::Unsubscribe(uint32_t processTypes)
{
    std::lock_guard lock(m_mutex);
    m_subscribers &= ~processTypes;
}

uint32_t RDRouterClockSubscriptions::GetSubscribers() const
{
    std::lock_guard lock(m_mutex);
    return m_subscribers;
}

void RDRouterClockSubscriptions::OnRouterTime(const boost::posix_time::ptime& time)
{
    Send(time, GetSubscribers());
}

void RDRouterClockSubscriptions::Send(const boost::posix_time::ptime& time, uint32_t destinationMask)
{
    if (time.is_special() || destinationMask == 0)
        return;
    const auto link = rdshared::InterProcessSharedInstance.Get();
    if (!link)
        return;
    rdhelper::BCommand command(rdinterprocessbase::IpcRouterClock::CommandRouterTime,
                               rdhelper::BCommand::ClassIpcControl);
    command.SetParamString(rdinterprocessbase::IpcRouterClock::ParamRouterTime,
                           rdinterprocessbase::FormatRouterTime(time));
    link->SendCommand(command, destinationMask, {}, 0, false);
}

} // namespace rdnetwork
