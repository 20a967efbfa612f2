// Who a participant of a session or meeting is: the session's number and the participant's client
// number in it. Commands carry it as 8 bytes (parameter 248 for the command's own participant,
// 247 for the target of a private-stream command); maps of participants order by it.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstdint>

namespace rdhelper {

class ParticipantIdentifier {
public:
    static constexpr uint32_t BufferSize = 8;

    // The zero identifier: no participant.
    constexpr ParticipantIdentifier() = default;
    constexpr ParticipantIdentifier(uint32_t session, int32_t client) : m_session(session), m_client(client) {}
    // The same identifier with the words given the other way round.
    static constexpr ParticipantIdentifier FromClientAndSession(int32_t client, uint32_t session)
    {
        return {session, client};
    }

    constexpr uint32_t GetLow() const { return m_session; }
    constexpr int32_t GetHigh() const { return m_client; }
    // session + client * 2^32
    constexpr uint64_t ToUInt64() const { return uint64_t(m_session) | (uint64_t(uint32_t(m_client)) << 32); }

    constexpr bool operator==(const ParticipantIdentifier&) const = default;
    // By client (signed), then by session (unsigned).
    constexpr bool operator<(const ParticipantIdentifier& other) const
    {
        return m_client != other.m_client ? m_client < other.m_client : m_session < other.m_session;
    }

    // Session then client, each little-endian: in a fresh array, or into 8 bytes at `out`.
    ByteArrayTuple ToBuffer() const;
    void WriteTo(uint8_t* out) const;
    // The zero identifier unless the tuple (the bytes) hold exactly 8 bytes.
    static ParticipantIdentifier FromBuffer(const ByteArrayTuple& buffer);
    static ParticipantIdentifier FromBytes(const uint8_t* bytes, uint32_t length);

private:
    uint32_t m_session = 0;
    int32_t m_client = 0;
};

} // namespace rdhelper
