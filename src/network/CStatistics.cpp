/*
 * Counts the active sessions of the process and builds the counters, session and meeting reports
 * for the master. Reports go through Send(), which hands them to the injected sender under the
 * client ID looked up at that moment; without a sender they are dropped. Session reports also
 * drive a countdown that makes SendCounters() follow one in four of them.
 */
#include "network/CStatistics.h"

#include "core/BCommand.h"
#include "core/ClientIdForServer.h"
#include "session/ClientSettingsKeys.h"
#include "settings/ISettings.h"

#include <utility>

namespace rdnetwork {

namespace {

uint32_t StatisticsClientId()
{
    return static_cast<uint32_t>(rdhelper::GetClientIdForServer(nullptr, L""));
}

} // namespace

CStatistics::CStatistics(std::shared_ptr<rdhelper::ISettings> clientSettings, MasterSender send)
    : m_clientSettings(std::move(clientSettings)), m_send(std::move(send))
{
}

void CStatistics::IncrementActiveSessions() { AddActiveSessions(1); }

void CStatistics::DecrementActiveSessions() { AddActiveSessions(-1); }

void CStatistics::AddActiveSessions(int32_t delta)
{
    // fetch_add() returns the old count, so adding `delta` again gives the value this call
    // produced: from 2 with delta 1 it is 3. Reading the atomic a second time could show another
    // thread's change instead.
    const int32_t now = m_activeSessions.fetch_add(delta) + delta;
    if (m_clientSettings)
        m_clientSettings->SetProperty(rdclientbase::ClientSettingsKeys::kActiveSessionCount, now, false,
                                      rdhelper::ChangedByLogic);
}

void CStatistics::Send(const rdhelper::BCommand& command) const
{
    if (m_send)
        m_send(command, StatisticsClientId());
}

void CStatistics::SendCounters()
{
    rdhelper::BCommand command(kCountersReportType, kReportCommandClass);
    command.SetParamU32(1, StatisticsClientId());
    command.SetParamU32(2, static_cast<uint32_t>(m_activeSessions.load()));
    command.SetParamU32(3, m_activeKeepAlives);
    command.SetParamU32(4, m_firstCounter);
    Send(command);
}

void CStatistics::SendSessionReport(uint32_t param1, const std::wstring& param2, const std::wstring& param3,
                                    uint32_t param4, const std::wstring& param5, const std::wstring& param6)
{
    rdhelper::BCommand command(kSessionReportType, kReportCommandClass);
    command.SetParamU32(1, param1);
    command.SetParamString(2, param2);
    command.SetParamString(3, param3);
    command.SetParamU32(4, param4);
    command.SetParamString(5, param5);
    command.SetParamString(6, param6);
    Send(command);

    // Two reports at once must not both take the same turn.
    int32_t countdown = m_countersCountdown.load();
    // A failed exchange reloads `countdown`, and the loop tries again with it. Afterwards it holds
    // the value this report replaced: 0 is replaced by 3 and sends the counters, then 3, 2 and 1
    // count down without sending, and the fifth report finds 0 again.
    while (!m_countersCountdown.compare_exchange_weak(
        countdown, countdown <= 0 ? kSessionReportsPerCounters - 1 : countdown - 1)) {
    }
    if (countdown <= 0)
        SendCounters();
}

// The arguments do not come in parameter order: the second goes out as parameter 3 and the third
// as parameter 2. Both are uint32_t, so a swap at the call compiles unnoticed.
void CStatistics::SendMeetingReport(uint32_t param1, uint32_t param3, uint32_t param2, uint32_t param6,
                                    const std::vector<rdhelper::ByteArrayTuple>& list, uint32_t param8)
{
    rdhelper::BCommand command(kMeetingReportType, kReportCommandClass);
    command.SetParamU32(1, param1);
    command.SetParamU32(2, param2);
    command.SetParamU32(6, param6);
    command.SetParamU32(3, param3);
    command.SetParamU32(8, param8);
    command.AddParamVector(4, list, [](const rdhelper::ByteArrayTuple& element) { return element; });
    Send(command);
}

} // namespace rdnetwork
