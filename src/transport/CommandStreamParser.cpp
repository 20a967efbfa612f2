#include "transport/CommandStreamParser.h"

#include "core/Logging.h"
#include "core/TextHelpers.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>

namespace rdasiolib {

uint32_t CommandStreamParser::DumpLimitForLevel(int logLevel)
{
    if (logLevel <= rdhelper::LogLevel::Debug)
        return 0;
    if (logLevel >= rdhelper::LogLevel::Error)
        return ErrorDumpLimit;
    return VerboseDumpLimit;
}

void CommandStreamParser::Append(const uint8_t* bytes, std::size_t count)
{
    if (count == 0)
        return;
    std::memcpy(m_buffer.Prepare(count), bytes, count);
    m_buffer.Commit(count);
}

boost::system::error_code CommandStreamParser::Parse(rdhelper::CCommand& command, rdhelper::CCommandHeader& header)
{
    // The reader takes the bytes of every step it completes, also on an error; a step that lacks
    // bytes takes none and is tried again after the next Append.
    std::size_t consumed = 0;
    const auto ec = m_reader.Read(m_buffer.Data(), m_buffer.Size(), consumed, command, header);
    m_buffer.Consume(consumed);
    return ec;
}

void CommandStreamParser::Reset()
{
    m_buffer.Consume(m_buffer.Size());
    m_reader.Reset();
}

std::wstring CommandStreamParser::DumpState(uint32_t byteLimit) const
{
    const rdhelper::CCommandHeader& header = m_reader.GetHeader();
    std::wostringstream out;
    out << L"State: " << static_cast<unsigned>(m_reader.GetState()) << L" MC: " << (header.MagicCode & 0xFF) << L' '
        << (header.MagicCode >> 8) << L" CT: " << header.CommandType << L" L: " << header.Length << L" CN: "
        << header.CommandNumber << L" AN: " << header.AckNumber << L" F: " << header.Flags << L" O: "
        << header.Offset << L'\n';
    std::size_t shown = m_buffer.Size();
    if (byteLimit != 0)
        shown = std::min<std::size_t>(shown, byteLimit);
    shown = std::min<std::size_t>(shown, std::numeric_limits<uint32_t>::max());
    out << rdhelper::HexDump(m_buffer.Data(), static_cast<uint32_t>(shown));
    return out.str();
}

} // namespace rdasiolib
