// Scheduling of CStreamManager: the choice of the own stream that sends next, the per-type rate
// limits and the congestion state exchanged with the router.
#include "network/CStreamManager.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CStreamData.h"
#include "core/Logging.h"
#include "core/PlatformWrappers.h"
#include "network/CDataStreamOut.h"
#include "network/RDSessionInformation.h"

#include <boost/format.hpp>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

namespace rdnetwork {

using rdhelper::BCommand;

namespace {

// A limit looks back this far; older send records no longer count.
constexpr uint32_t kLimitWindowMs = 3000;
// Each step of priority is worth this much waiting.
constexpr int kPriorityStepMs = 2;
// A wait stays below half the clock's range, so that "later" still reads right across its wrap.
constexpr uint64_t kMaxBlockMs = std::numeric_limits<int32_t>::max();

// The congestion signal of the router or the partner, and the congestion state we answer with.
constexpr uint8_t kTypeRouterCongestion = 1;
constexpr uint8_t kTypeCongestionState = 2;
constexpr uint8_t kClassCongestionState = 9;
constexpr uint8_t kParamCongestion = 100;
// What a partner's notice adds: its backlog and its client ID.
constexpr uint8_t kParamOutstanding = 101;
constexpr uint8_t kParamClientId = 102;

// Whether `a` comes after `b` on the wrapping millisecond clock.
bool IsLaterOnWrappingClock(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

// A decimal u32 of digits only; nothing for an empty text, any other character or an overflow.
std::optional<uint32_t> ParseLimitsNumber(std::wstring_view text)
{
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return std::nullopt;
        value = value * 10 + uint64_t(c - L'0');
        if (value > std::numeric_limits<uint32_t>::max())
            return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// "mask:limit;mask:limit": a later piece with the same mask wins. Pieces without a colon, with a
// mask text "0", a limit of 0 or text that is not a number are skipped; an empty mask text gives
// mask 0, which matches no type.
std::map<uint32_t, CStreamManager::StreamLimit> ParseStreamLimitsText(std::wstring_view text)
{
    std::map<uint32_t, CStreamManager::StreamLimit> limits;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find(L';'), text.size());
        const std::wstring_view piece = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::size_t colon = piece.find(L':');
        if (colon == std::wstring_view::npos)
            continue;
        const std::wstring_view maskText = piece.substr(0, colon);
        if (maskText == L"0")
            continue;
        const std::optional<uint32_t> mask = maskText.empty() ? 0u : ParseLimitsNumber(maskText);
        const std::optional<uint32_t> limit = ParseLimitsNumber(piece.substr(colon + 1));
        if (!mask || !limit || *limit == 0)
            continue;
        CStreamManager::StreamLimit& stored = limits[*mask];
        stored = CStreamManager::StreamLimit{};
        stored.Limit = *limit;
    }
    return limits;
}

} // namespace

std::shared_ptr<CDataStreamOut> CStreamManager::SelectStreamToSend(uint32_t& waitMs)
{
    waitMs = 0xFFFFFFFF;
    std::shared_ptr<CDataStreamOut> chosen;
    std::optional<std::chrono::system_clock::time_point> chosenLastSend;
    uint8_t chosenPriority = 0;
    // The carrier does not change during one choice; asking once spares a call per stream.
    const bool limitsApply = UsesFirstCarrier();
    std::lock_guard lock(m_SendSetLock);
    for (auto it = m_SendSet.begin(); it != m_SendSet.end();) {
        CDataStreamOut& stream = **it;
        // Outlives the stream's lock when erasing drops the set's reference.
        std::shared_ptr<CDataStreamOut> erased;
        std::lock_guard streamLock(*stream.mutex);
        if (IsDrained(stream)) {
            erased = *it;
            it = m_SendSet.erase(it);
            continue;
        }
        const auto current = it++;
        if (limitsApply) {
            if (const uint32_t until = BlockedUntilEntry(stream.type); until != 0) {
                const uint32_t now = NowMs();
                if (IsLaterOnWrappingClock(until, now)) {
                    waitMs = std::min(waitMs, until - now);
                    continue;
                }
            }
        }
        if (stream.isCached && m_Congestion.load())
            continue;
        bool take = !chosen;
        // A stream that never sent has no place in the order: it is taken only when met first.
        if (!take && stream.LastSend && chosenLastSend) {
            const auto handicap =
                std::chrono::milliseconds((int(chosenPriority) - int(stream.priority)) * kPriorityStepMs);
            take = *stream.LastSend + handicap < *chosenLastSend;
        }
        if (take) {
            chosen = *current;
            chosenLastSend = stream.LastSend;
            chosenPriority = stream.priority;
        }
    }
    return chosen;
}

bool CStreamManager::IsDrained(const CDataStreamOut& stream)
{
    return stream.Queue.empty() && (!stream.SendBuffer || stream.SendBuffer->IsEmpty());
}

uint32_t CStreamManager::GetBlockedUntil(uint32_t type) { return UsesFirstCarrier() ? BlockedUntilEntry(type) : 0; }

uint32_t CStreamManager::BlockedUntilEntry(uint32_t type) const
{
    std::lock_guard lock(m_BlockedLock);
    const auto found = m_BlockedUntil.find(type);
    return found == m_BlockedUntil.end() ? 0 : found->second;
}

void CStreamManager::AccountLimitedSend(uint32_t type, uint16_t bytes)
{
    {
        std::lock_guard lock(m_BlockedLock);
        m_BlockedUntil.erase(type);
    }
    if (!UsesFirstCarrier())
        return;
    bool limited = false;
    uint64_t limitsReached = 0;
    {
        std::lock_guard lock(m_LimitsLock);
        const uint32_t now = NowMs();
        for (auto& [mask, limit] : m_Limits) {
            if (type >= 32 || (mask & (1u << type)) == 0)
                continue;
            limited = true;
            // Records stamped after now: the clock wrapped, and their ages mean nothing.
            if (!limit.Window.empty() && limit.Window.front().first > now) {
                limit.Window.clear();
                limit.WindowBytes = 0;
            }
            while (!limit.Window.empty()) {
                const uint32_t age = now - limit.Window.front().first;
                if (age >= kLimitWindowMs) {
                    limit.WindowBytes -= limit.Window.front().second;
                    limit.Window.pop_front();
                    continue;
                }
                // 64 bits: a u32 product overflows once a few megabytes are in the window.
                const uint64_t needed = (limit.WindowBytes + bytes) * 1000 / limit.Limit;
                if (needed > age) {
                    const uint32_t until = now + static_cast<uint32_t>(std::min(needed - age, kMaxBlockMs));
                    std::lock_guard blockedLock(m_BlockedLock);
                    uint32_t& blocked = m_BlockedUntil[type];
                    if (blocked == 0 || IsLaterOnWrappingClock(until, blocked))
                        blocked = until;
                    ++limitsReached;
                }
                break;
            }
            limit.Window.emplace_back(now, bytes);
            limit.WindowBytes += bytes;
        }
    }
    if (!limited)
        return;
    std::lock_guard lock(m_StatisticsLock);
    ++m_Statistics.LimitedSends;
    m_Statistics.LimitsReached += limitsReached;
}

void CStreamManager::SetStreamLimits(const std::wstring& text, bool replace, bool share)
{
    if (share)
        m_ShareLimits = true;
    std::lock_guard lock(m_LimitsLock);
    if (!replace && m_LimitsText)
        return;
    m_LimitsText = text;
    m_Limits = ParseStreamLimitsText(text);
}

std::wstring CStreamManager::GetStreamLimits() const
{
    std::lock_guard lock(m_LimitsLock);
    return m_LimitsText.value_or(std::wstring());
}

bool CStreamManager::HasStreamLimits() const
{
    std::lock_guard lock(m_LimitsLock);
    return m_LimitsText.has_value();
}

void CStreamManager::ReceivedStreamLimits(BCommand& command)
{
    if (const auto text = command.GetParamString(kParamLimitsText); !text.value.empty())
        SetStreamLimits(text.value, true, false);
}

void CStreamManager::SendStreamLimits(const rdhelper::ParticipantIdentifier& target)
{
    BCommand limits(kTypeStreamLimits, BCommand::ClassMeeting);
    limits.SetParamU32(kParamError, 0);
    limits.SetParamBuffer(kParamTarget, target.ToBuffer());
    limits.SetParamString(kParamLimitsText, GetStreamLimits());
    SendMeetingCommand(limits);
}

void CStreamManager::ReceivedCmdCongestionControl(const rdhelper::CCommand& packet)
{
    const auto length = static_cast<int32_t>(std::min<uint32_t>(packet.GetLength(), INT32_MAX));
    BCommand signal;
    if (length == 0 || signal.TryDeserialize(packet.GetData(), length) != length)
        return;
    if (signal.GetType() == kTypeRouterCongestion) {
        // The router's signal and the partner's notice alike change this flag.
        const bool congested = signal.GetParamU32(kParamCongestion).value == 1;
        if (m_Congestion.exchange(congested) == congested)
            return;
        RD_LOG_LIMITED(m_LogLimiter, L"ReceivedCmdCongestionControl(): Congestion", rdhelper::LogLevel::Info,
                       boost::wformat(L"CStreamManager[%1%]::ReceivedCmdCongestionControl(): Congestion=%2% "
                                      L"OutstandingBytes=%3% ClientID=%4%") %
                           m_Session.RemoteSessionID % congested % signal.GetParamU32(kParamOutstanding).value %
                           signal.GetParamU32(kParamClientId).value);
        // The held streams go on now rather than at the pump's next retry: a backlog drains in
        // far less than the retry's time, and waiting it out idles the link after every signal.
        if (!congested)
            TriggerSendData();
        return;
    }
    RD_LOG_LIMITED(m_LogLimiter, L"ReceivedCmdCongestionControl(): unexpected CommandType", rdhelper::LogLevel::Error,
                   boost::wformat(L"CStreamManager[%1%]::ReceivedCmdCongestionControl(): unexpected CommandType=%2%") %
                       m_Session.RemoteSessionID % signal.GetType());
}

void CStreamManager::SendCongestionState()
{
    if (!UsesFirstCarrier())
        return;
    uint8_t state = 0;
    for (const auto& stream : OwnStreams()) {
        std::lock_guard lock(*stream->mutex);
        if (stream->isCached && !stream->Finished) {
            state = 1;
            break;
        }
    }
    BCommand command(kTypeCongestionState, kClassCongestionState);
    command.SetParamU8(kParamCongestion, state);
    const rdhelper::ByteArrayTuple bytes = command.Serialize();
    rdhelper::CCommand packet(rdhelper::CMD_CONGESTION_CONTROL, bytes.data.get(), bytes.length);
    SendCommand(packet);
}

void CStreamManager::RemoveFromSendSet(const std::shared_ptr<CDataStreamOut>& stream)
{
    std::lock_guard lock(m_SendSetLock);
    m_SendSet.erase(stream);
}

void CStreamManager::RemoveFromSendSetIfDrained(const std::shared_ptr<CDataStreamOut>& stream)
{
    std::lock_guard lock(m_SendSetLock);
    std::lock_guard streamLock(*stream->mutex);
    if (IsDrained(*stream))
        m_SendSet.erase(stream);
}

bool CStreamManager::HasStreamsToSend() const
{
    std::lock_guard lock(m_SendSetLock);
    return !m_SendSet.empty();
}

CStreamManager::LimiterStatistics CStreamManager::GetLimiterStatistics() const
{
    std::lock_guard lock(m_StatisticsLock);
    return m_Statistics;
}

void CStreamManager::NoteSendWait(uint32_t waitMs)
{
    std::lock_guard lock(m_StatisticsLock);
    m_Statistics.AccumulatedWaitMs += waitMs;
    ++m_Statistics.Waits;
}

uint32_t CStreamManager::NowMs() const
{
    return m_Clock ? m_Clock() : static_cast<uint32_t>(rdhelper::GetMonotonicMilliseconds());
}

void CStreamManager::SetClockForTesting(std::function<uint32_t()> clock) { m_Clock = std::move(clock); }

} // namespace rdnetwork
