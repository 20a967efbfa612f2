/*
 * Turns packet stamps and close notices into open and closed signals. OnPacket opens on a stamp
 * beyond the last close, OnClosed records that boundary and closes, and Reset forgets it. They
 * share the boundary and the counters without a lock, so calls must not overlap.
 */
#include "media/audio/SenderStatusSwitcher.h"

#include "core/Logging.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdmultimedia {

SenderStatusSwitcher::SenderStatusSwitcher()
    : m_limiter([this] { return m_prefix + L"SenderStatusSwitcher"; })
{
}

void SenderStatusSwitcher::Signal(bool open)
{
    m_open = open;
    if (m_handler)
        m_handler(open);
}

void SenderStatusSwitcher::OnPacket(int32_t stamp)
{
    m_highestStamp = m_hasStamp ? std::max<int64_t>(m_highestStamp, stamp) : stamp;
    m_lastStamp = stamp;
    m_hasStamp = true;
    // Tested before the open check, so late packets are counted even once the stream is open
    // again. After a close at 100, stamp 98 is discarded and 103 reopens, with 103 - 100 - 1 = 2
    // packets expected.
    if (m_hasLastBeforeClose && stamp <= m_lastBeforeClose) {
        ++m_discarded;
        return;
    }
    if (m_open)
        return;
    // The partner decides how often a stream closes and opens again.
    if (m_discarded > 0)
        RD_LOG_LIMITED(m_limiter, L"SenderStatusSwitcher: Discard", rdhelper::LogLevel::Warning,
                       boost::wformat(L"%sSenderStatusSwitcher: Discard %d packets in state closed with last "
                                      L"packetID before close = %d. Expected %d packets.") %
                           m_prefix % m_discarded % m_lastBeforeClose %
                           (m_hasLastBeforeClose ? int64_t(stamp) - m_lastBeforeClose - 1 : 0));
    m_discarded = 0;
    if (m_closes > 0)
        ++m_reopenings;
    Signal(true);
}

void SenderStatusSwitcher::OnClosed(int32_t lastStamp)
{
    m_lastBeforeClose = lastStamp;
    m_hasLastBeforeClose = true;
    if (m_open) {
        ++m_closes;
        Signal(false);
    }
}

void SenderStatusSwitcher::Reset()
{
    // Signalled before the fields are cleared, so the handler still finds the old stamps and
    // counts.
    if (m_open)
        Signal(false);
    m_lastStamp = m_highestStamp = m_lastBeforeClose = -1;
    m_hasStamp = m_hasLastBeforeClose = false;
    m_closes = m_reopenings = m_discarded = 0;
}

} // namespace rdmultimedia
