#include "core/SplitCommandReceiver.h"

#include "core/BCommand.h"
#include "core/CCommandType.h"
#include "core/Logging.h"
#include "crypto/CEncryption.h"

#include <boost/format.hpp>

#include <cstring>

namespace rdhelper {

namespace {

uint32_t ReadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::wstring LowerHexDump(const uint8_t* bytes, uint32_t length)
{
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring text;
    text.reserve(size_t(length) * 2);
    for (uint32_t i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

} // namespace

void SplitCommandReceiver::Reset()
{
    m_buffer.clear();
    m_pending = false;
    m_scanStarted = false;
    m_scanOffset = 0;
    m_scanRemaining = 0;
}

SplitCommandReceiver::Outcome SplitCommandReceiver::Receive(uint16_t type, const uint8_t* body, uint32_t length,
                                                            BCommand& record)
{
    const bool encrypted = type == CMD_BUDDY_ENCRYPTED;
    const uint32_t fullSize = !encrypted                                  ? PlainFullSize
                              : length % CEncryption::RsaBlockSize == 0 ? RsaFullSize
                                                                          : SessionKeyFullSize;
    if (length != 0 && body == nullptr)
        return Outcome::Dropped;
    if (uint64_t(m_buffer.size()) + length > MaxPendingSize)
        return Drop(L"the pending record grows too large", type, body, length, false);
    if (!Decode(type, body, length))
        return Drop(L"the body does not decode", type, body, length, true);

    const bool wasPending = m_pending;
    const Scan scan = ScanRecord();
    if (scan == Scan::Complete) {
        const int32_t consumed = record.TryDeserialize(m_buffer.data(), int32_t(m_buffer.size()));
        if (consumed > 0) {
            Reset();
            return Outcome::Complete;
        }
    }
    if (scan == Scan::TooLarge)
        return Drop(L"the record would grow too large", type, body, length, false);
    if (length < fullSize)
        return Drop(wasPending ? L"the pending record does not parse" : L"the body does not parse", type, body, length,
                    false);
    m_pending = true;
    return Outcome::Pending;
}

bool SplitCommandReceiver::Decode(uint16_t type, const uint8_t* body, uint32_t length)
{
    const size_t start = m_buffer.size();
    m_buffer.resize(start + length);
    if (length != 0)
        std::memcpy(m_buffer.data() + start, body, length);
    if (type != CMD_BUDDY_ENCRYPTED)
        return true;
    uint8_t* data = m_buffer.data() + start;
    uint32_t decoded = length;
    if (!CEncryption::DeCryptBCommand(data, decoded, m_sessionKey)) {
        m_buffer.resize(start);
        return false;
    }
    const size_t offset = size_t(data - (m_buffer.data() + start));
    if (offset != 0 && decoded != 0)
        std::memmove(m_buffer.data() + start, data, decoded);
    m_buffer.resize(start + decoded);
    return true;
}

SplitCommandReceiver::Scan SplitCommandReceiver::ScanRecord()
{
    const uint64_t size = m_buffer.size();
    if (!m_scanStarted) {
        if (size < 2)
            return Scan::Incomplete;
        m_scanStarted = true;
        m_scanOffset = 2;
        m_scanRemaining = m_buffer[1];
    }
    while (m_scanRemaining > 0) {
        if (m_scanOffset + 5 > size)
            return m_scanOffset + 5 > MaxPendingSize ? Scan::TooLarge : Scan::Incomplete;
        const uint64_t end = m_scanOffset + 5 + ReadLE32(m_buffer.data() + m_scanOffset + 1);
        if (end > MaxPendingSize)
            return Scan::TooLarge;
        if (end > size)
            return Scan::Incomplete;
        m_scanOffset = end;
        --m_scanRemaining;
    }
    return Scan::Complete;
}

SplitCommandReceiver::Outcome SplitCommandReceiver::Drop(const wchar_t* reason, uint16_t type, const uint8_t* body,
                                                         uint32_t length, bool keepPending)
{
    // Decrypted bytes never reach the log; a clear body is dumped at debug level only.
    const uint32_t pending = uint32_t(m_buffer.size());
    if (GetLogLevel() <= LogLevel::Error)
        Log(boost::wformat(L"SplitCommandReceiver::Receive: dropped a body of %1% bytes (type %2%, %3% bytes pending): %4%")
                % length % type % pending % reason,
            LogLevel::Error);
    if (type != CMD_BUDDY_ENCRYPTED && GetLogLevel() <= LogLevel::Debug)
        Log(L"SplitCommandReceiver::Receive: dump " + LowerHexDump(body, std::min(length, MaxDumpLength)), LogLevel::Debug);
    if (!keepPending)
        Reset();
    return Outcome::Dropped;
}

} // namespace rdhelper
