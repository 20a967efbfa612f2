#include "media/audio/JitterLog.h"

#include "core/Logging.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

namespace rdmultimedia {

namespace {

int IndexOf(JitterLog::Event event)
{
    switch (event) {
    case JitterLog::kPacket: return 0;
    case JitterLog::kSenderOn: return 1;
    case JitterLog::kSenderOff: return 2;
    case JitterLog::kReset: return 3;
    case JitterLog::kMute: return 4;
    case JitterLog::kTick: return 5;
    case JitterLog::kResetTick: return 6;
    }
    return -1;
}

bool LoggingModeOn()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings && settings->GetInt(rdshared::UserSettingsKeys::MultiMedia_AudioJitterLoggingMode) != 0;
}

} // namespace

JitterLog::JitterLog() : m_Active(LoggingModeOn()) {}

void JitterLog::SetName(const std::wstring& name, const std::wstring&)
{
    std::lock_guard lock(m_Lock);
    m_Name = name;
}

void JitterLog::Count(int index)
{
    if (!m_Active || index < 0)
        return;
    std::lock_guard lock(m_Lock);
    ++m_Counts[index];
}

void JitterLog::Record(const MultimediaPipeline::DataPtr& item)
{
    if (!m_Active || !item)
        return;
    switch (item->GetKind()) {
    case MultimediaPipeline::DataKind::EncodedFrame:
        Count(IndexOf(kPacket));
        break;
    case MultimediaPipeline::DataKind::SenderStatus:
        Count(IndexOf(static_cast<const MultimediaPipeline::ControlDataSenderStatus&>(*item).GetStatus() ? kSenderOn
                                                                                                           : kSenderOff));
        break;
    case MultimediaPipeline::DataKind::MuteChannel:
        Count(IndexOf(kMute));
        break;
    case MultimediaPipeline::DataKind::Reset:
        Count(IndexOf(kReset));
        break;
    default:
        break;
    }
}

void JitterLog::RecordTick(bool reset) { Count(IndexOf(reset ? kResetTick : kTick)); }

uint64_t JitterLog::GetCount(Event event) const
{
    std::lock_guard lock(m_Lock);
    const int index = IndexOf(event);
    return index < 0 ? 0 : m_Counts[index];
}

void JitterLog::Close()
{
    std::lock_guard lock(m_Lock);
    if (!m_Active || m_Closed)
        return;
    m_Closed = true;
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"JitterLog %s: packets %d, sender on %d, sender off %d, resets %d, mutes %d, ticks %d, "
                          L"reset ticks %d") %
               m_Name % m_Counts[0] % m_Counts[1] % m_Counts[2] % m_Counts[3] % m_Counts[4] % m_Counts[5] %
               m_Counts[6]);
}

} // namespace rdmultimedia
