/*
 * Turns pipeline items and ticks into trace records along one path: OnData and OnTick choose the
 * record type, and Write adds the time and passes the record on. Open must come first, since it
 * reads the mode and opens the recorder; before that and after Close, Write drops what arrives.
 * The lock is not recursive, so no method may call another locking one while it holds it.
 */
#include "media/audio/JitterLog.h"

#include "core/WallClock.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

namespace rdmultimedia {

void JitterLog::Open(const std::wstring& name, const std::wstring& header)
{
    std::lock_guard lock(m_Lock);
    // Without settings the mode keeps its earlier value, at first 0.
    if (const auto settings = rdshared::UserSettingsInstance.Get())
        m_LoggingMode = settings->GetInt(rdshared::UserSettingsKeys::MultiMedia_AudioJitterLoggingMode);
    if (m_LoggingMode == 0)
        return;
    const int type = m_LoggingMode == kTextMode ? JitterRecorder::kText : JitterRecorder::kBinary;
    // The recorder cuts the name to a plain file name: a stream's name may come from a partner.
    if (m_Recorder.Open(type, L"JitterLog-" + name))
        m_Recorder.WriteHeaderLine(header);
}

void JitterLog::OnData(const MultimediaPipeline::DataPtr& item)
{
    if (!item)
        return;
    uint8_t type = 0;
    switch (item->GetKind()) {
    case MultimediaPipeline::DataKind::EncodedFrame:
        type = JitterRecord::kPut;
        break;
    case MultimediaPipeline::DataKind::SenderStatus:
        type = static_cast<const MultimediaPipeline::ControlDataSenderStatus&>(*item).GetStatus() ? JitterRecord::kSenderOn
                                                                                                   : JitterRecord::kSenderOff;
        break;
    case MultimediaPipeline::DataKind::MuteChannel:
        type = JitterRecord::kMute;
        break;
    case MultimediaPipeline::DataKind::Reset:
        type = JitterRecord::kPipelineReset;
        break;
    // Other kinds leave no record.
    default:
        return;
    }
    Write(type, item->GetSequenceNumber());
}

void JitterLog::OnTick(bool reset) { Write(reset ? JitterRecord::kTickReset : JitterRecord::kTickFetch, 0); }

void JitterLog::Write(uint8_t type, int32_t stamp)
{
    std::lock_guard lock(m_Lock);
    // Both tests count: the recorder may have failed to open or be closed under a nonzero mode,
    // and a later Open that reads mode 0 returns without touching the recorder.
    if (m_LoggingMode == 0 || !m_Recorder.IsOpen())
        return;
    JitterRecord record;
    record.type = type;
    record.value = uint32_t(stamp);
    // Read under the lock, so records are written in the order in which their times were taken.
    record.time = int64_t(rdhelper::GetTimeOfDayMicroseconds());
    m_Recorder.WriteRecord(record);
}

void JitterLog::Close()
{
    std::lock_guard lock(m_Lock);
    m_Recorder.Close();
}

int32_t JitterLog::GetLoggingMode() const
{
    std::lock_guard lock(m_Lock);
    return m_LoggingMode;
}

bool JitterLog::IsOpen() const
{
    std::lock_guard lock(m_Lock);
    return m_Recorder.IsOpen();
}

std::string JitterLog::GetPath() const
{
    std::lock_guard lock(m_Lock);
    return m_Recorder.GetPath();
}

} // namespace rdmultimedia
