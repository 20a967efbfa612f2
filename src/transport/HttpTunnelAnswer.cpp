#include "transport/HttpTunnelAnswer.h"

#include "transport/CHttpConnection.h"

#include <cstring>

namespace rdasiolib {

namespace {

constexpr const uint8_t* kMagic = CHttpConnection::kNewSessionMagic;
constexpr std::size_t kMagicSize = sizeof CHttpConnection::kNewSessionMagic;
constexpr std::size_t kFastSize = sizeof CHttpConnection::kFastMarker - 1;
constexpr std::size_t kNormalAnswerSize = kMagicSize + HttpTunnelAnswer::kSessionIdDigits;
constexpr std::size_t kFastAnswerSize = kMagicSize + kFastSize + HttpTunnelAnswer::kSessionIdDigits;

} // namespace

std::optional<uint32_t> HttpTunnelAnswer::ExtractSessionID(const uint8_t* digits)
{
    uint32_t value = 0;
    for (std::size_t i = 0; i < kSessionIdDigits; ++i) {
        if (digits[i] < '0' || digits[i] > '9')
            return std::nullopt;
        value = value * 10 + (digits[i] - '0');
    }
    return value;
}

HttpTunnelAnswer::NormalAnswer HttpTunnelAnswer::ReadNormal(const uint8_t* bytes, std::size_t length)
{
    if (length != kNormalAnswerSize || std::memcmp(bytes, kMagic, kMagicSize) != 0)
        return {NormalAnswer::WrongData};
    const std::optional<uint32_t> id = ExtractSessionID(bytes + kMagicSize);
    if (!id)
        return {NormalAnswer::BadSessionID};
    return {NormalAnswer::Session, *id};
}

std::vector<HttpTunnelAnswer::Step> HttpTunnelAnswer::ReadFast(const uint8_t* bytes, std::size_t length)
{
    std::vector<Step> steps;
    std::size_t at = 0;
    while (at < length) {
        switch (m_State) {
        case Probe_ExpectAnswer: {
            const std::size_t left = length - at;
            const uint8_t* answer = bytes + at;
            if (left < kFastAnswerSize || std::memcmp(answer, kMagic, kMagicSize) != 0 ||
                std::memcmp(answer + kMagicSize, CHttpConnection::kFastMarker, kFastSize) != 0) {
                steps.push_back({Step::WrongData, 0, false, at});
                return steps;
            }
            const std::optional<uint32_t> id = ExtractSessionID(answer + kMagicSize + kFastSize);
            if (!id) {
                steps.push_back({Step::BadSessionID});
                return steps;
            }
            const bool exact = left == kFastAnswerSize;
            steps.push_back({Step::Answer, *id, exact});
            if (exact) {
                m_State = Probe_ExpectFirst;
                return steps;
            }
            m_State = Probe_Done;
            at += kFastAnswerSize;
            break;
        }
        case Probe_ExpectFirst:
        case Probe_ExpectSecond:
        case Probe_ExpectThird: {
            const std::size_t index = m_State - Probe_ExpectFirst;
            if (bytes[at++] != static_cast<uint8_t>(CHttpConnection::kHttpFastProbe[index])) {
                m_State = Probe_Mismatch;
            } else if (m_State == Probe_ExpectThird) {
                m_State = Probe_Done;
                steps.push_back({Step::ProbeSucceeded});
            } else {
                m_State = ProbeState(m_State + 1);
            }
            break;
        }
        case Probe_Done:
        case Probe_Mismatch:
            m_State = Probe_Done;
            steps.push_back({Step::LateByte, 0, false, at});
            return steps;
        default:
            // Not in a fast handshake: nothing here is the handshake's.
            steps.push_back({Step::WrongData, 0, false, at});
            return steps;
        }
    }
    return steps;
}

} // namespace rdasiolib
