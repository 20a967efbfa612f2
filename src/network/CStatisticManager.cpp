/*
 * Keeps checked usage values per key number and writes them into report commands. An entry has a
 * number and a text, and the kind of its key in the statistics key table decides which of the two
 * is stored and reported. SendStatistics() fills one report from the process-wide manager first
 * and from this one second. m_mutex guards the entries call by call, while g_reportMutex spans the
 * whole report.
 */
#include "network/CStatisticManager.h"

#include "core/BCommand.h"
#include "core/UsageStatisticsKeys.h"
#include "network/NetworkSingletons.h"

namespace rdnetwork {

namespace {

using rdhelper::UsageValueType;

bool IsTextKind(UsageValueType kind)
{
    return kind == UsageValueType::Text2 || kind == UsageValueType::Text1000 || kind == UsageValueType::Text10;
}

// Held by every statistics report for its whole assembly, so two sessions that end together do
// not interleave their values with the process-wide ones.
std::mutex g_reportMutex;

} // namespace

void CStatisticManager::SetValue(uint32_t index, int64_t value)
{
    if (!rdhelper::IsUsageNumberAccepted(index, value))
        return;
    std::lock_guard lock(m_mutex);
    m_entries[index].value = value;
}

void CStatisticManager::SetText(uint32_t index, const std::wstring& text)
{
    const rdhelper::UsageStatisticsKeyInfo* info = rdhelper::FindUsageStatisticsKey(index);
    if (!info || !IsTextKind(info->type) || !rdhelper::IsUsageTextAccepted(index, text))
        return;
    std::lock_guard lock(m_mutex);
    m_entries[index].text = text;
}

void CStatisticManager::WriteValues(rdhelper::BCommand& command) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& [index, entry] : m_entries) {
        const rdhelper::UsageStatisticsKeyInfo* info = rdhelper::FindUsageStatisticsKey(index);
        if (!info)
            continue;
        const auto id = static_cast<uint8_t>(index);
        if (IsTextKind(info->type)) {
            // Empty texts and zeros are left out, so a key that was set back to 0 looks like one
            // that was not set.
            if (!entry.text.empty())
                command.SetParamString(id, entry.text);
        } else if (entry.value != 0) {
            command.SetParamBuffer(id, rdhelper::EncodeUsageNumber(info->type, entry.value));
        }
    }
}

void CStatisticManager::SetFromCommand(const rdhelper::BCommand& command)
{
    const uint32_t index = command.GetParamU32(ParamIndex).value;
    const auto value = command.GetParamInt64(ParamValue);
    // The length tells number from text: a parameter 2 of 4 bytes, say, is not read as a number,
    // and parameter 3 is tried as a text instead.
    if (value.length == 8)
        SetValue(index, value.value);
    else
        SetText(index, command.GetParamString(ParamText).value);
}

bool CStatisticManager::SendStatistics(uint32_t clientId, rdhelper::BCommand& command) const
{
    // The order is g_reportMutex, then a manager's m_mutex, which SetValue() and WriteValues()
    // take for themselves. Holding m_mutex here would deadlock, as it is not recursive.
    std::lock_guard report(g_reportMutex);
    const std::shared_ptr<CStatisticManager> processWide = StatisticManagerInstance.Get();
    if (processWide)
        processWide->SetValue(kClientIdStatistic, clientId);
    command = rdhelper::BCommand(kStatisticsReportType, kReportCommandClass);
    if (processWide)
        processWide->WriteValues(command);
    WriteValues(command);
    return true;
}

} // namespace rdnetwork
