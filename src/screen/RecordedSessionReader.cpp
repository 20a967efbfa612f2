#include "screen/RecordedSessionReader.h"

#include "core/TextConversion.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace rdgui {

namespace {

constexpr std::string_view kRdsKnownKeys[] = {
    rds::kKeyVersion,  rds::kKeyRDVersion, rds::kKeyDate,        rds::kKeyRDServer,
    rds::kKeyClientID, rds::kKeyServerID,  rds::kKeyLocalParticipantID, rds::kKeyGUID,
    rds::kKeyStreamTypes, rds::kKeyScreenFeatures,
};

// Compressed bytes are read and inflated in pieces of this size.
constexpr uint32_t kRdsInputChunk = 64 * 1024;
// The output grows from this size by doubling, up to the block's stated size.
constexpr uint32_t kRdsFirstOutputSize = 64 * 1024;

uint32_t RdsReaderU32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

std::optional<uint64_t> ParseRdsHexDigits(std::string_view text)
{
    if (text.size() != rds::kMetadataPositionDigits)
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = uint32_t(c - 'a' + 10);
        else
            return std::nullopt;
        value = value << 4 | digit;
    }
    return value;
}

class RdsInflateStream {
public:
    RdsInflateStream() { m_ok = inflateInit(&m_stream) == Z_OK; }
    ~RdsInflateStream()
    {
        if (m_ok)
            inflateEnd(&m_stream);
    }
    RdsInflateStream(const RdsInflateStream&) = delete;
    RdsInflateStream& operator=(const RdsInflateStream&) = delete;

    bool ok() const { return m_ok; }
    z_stream& stream() { return m_stream; }

private:
    z_stream m_stream{};
    bool m_ok = false;
};

} // namespace

bool ParseBlockRecords(const uint8_t* data, uint32_t size, std::vector<RecordedSessionReader::Record>& records)
{
    records.clear();
    uint32_t offset = 0;
    while (offset < size) {
        if (size - offset < rds::kRecordHeaderSize)
            return false;
        const uint8_t* header = data + offset;
        if (header[0] != '\r' || header[1] != '\n' || header[6] != '\r' || header[7] != '\n')
            return false;
        offset += rds::kRecordHeaderSize;
        const auto length = SerializedCommandLength(data + offset, size - offset);
        if (!length)
            return false;
        records.push_back({RdsReaderU32(header + 2), offset, *length});
        offset += *length;
    }
    return true;
}

RecordedSessionReader::RecordedSessionReader(std::istream& in) : m_in(in) {}

bool RecordedSessionReader::Fail()
{
    m_state = State::Failed;
    return false;
}

bool RecordedSessionReader::ReadLine(std::string& line, uint32_t& budget)
{
    line.clear();
    std::streambuf& buffer = *m_in.rdbuf();
    while (budget > 0) {
        const int c = buffer.sbumpc();
        if (c == std::char_traits<char>::eof())
            return false;
        --budget;
        if (c == '\n' && !line.empty() && line.back() == '\r') {
            line.pop_back();
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
    return false;
}

bool RecordedSessionReader::TakeHeaderLine(const std::string& line)
{
    const size_t tab = line.find(rds::kSeparator);
    if (tab == std::string::npos)
        return false;
    const std::string_view key(line.data(), tab);
    const std::string_view value(line.data() + tab + 1, line.size() - tab - 1);
    if (key == rds::kKeyMetadataPosition) {
        const auto position = ParseRdsHexDigits(value);
        if (!position || m_sawPosition)
            return false;
        m_metadataPosition = *position;
        m_sawPosition = true;
        return true;
    }
    if (std::find(std::begin(kRdsKnownKeys), std::end(kRdsKnownKeys), key) != std::end(kRdsKnownKeys))
        m_values[std::string(key)] = rdhelper::Utf8ToWString(std::string(value));
    return true;
}

bool RecordedSessionReader::ReadHeader()
{
    if (m_state != State::Start)
        return false;
    uint32_t budget = kMaxHeaderSize;
    std::string line;
    if (!ReadLine(line, budget) || line != rds::kMagic)
        return Fail();
    const std::string_view begin = rds::kBeginLine.substr(0, rds::kBeginLine.size() - rds::kLineEnd.size());
    for (;;) {
        if (!ReadLine(line, budget))
            return Fail();
        if (line == begin)
            break;
        if (!TakeHeaderLine(line))
            return Fail();
    }
    const auto version = m_values.find(rds::kKeyVersion);
    if (version == m_values.end() || version->second != std::to_wstring(rds::kVersion) || !m_sawPosition)
        return Fail();
    m_state = State::Blocks;
    return true;
}

bool RecordedSessionReader::Inflate(uint32_t compressedSize, uint32_t size, std::vector<uint8_t>& out)
{
    RdsInflateStream inflater;
    if (!inflater.ok())
        return false;
    z_stream& stream = inflater.stream();
    std::array<uint8_t, kRdsInputChunk> input;
    uint32_t remaining = compressedSize;
    out.assign(std::min(size, kRdsFirstOutputSize), 0);
    uint32_t produced = 0;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        if (stream.avail_in == 0) {
            if (remaining == 0)
                return false;  // the stream wants more than the block holds
            const uint32_t take = std::min(remaining, kRdsInputChunk);
            if (m_in.rdbuf()->sgetn(reinterpret_cast<char*>(input.data()), take) != std::streamsize(take))
                return false;
            remaining -= take;
            stream.next_in = input.data();
            stream.avail_in = take;
        }
        if (produced == out.size()) {
            if (out.size() == size)
                return false;  // more data than the stated size
            out.resize(std::min<uint64_t>(uint64_t(out.size()) * 2, size));
        }
        stream.next_out = out.data() + produced;
        stream.avail_out = static_cast<uInt>(out.size() - produced);
        result = inflate(&stream, Z_NO_FLUSH);
        produced = static_cast<uint32_t>(out.size() - stream.avail_out);
        if (result != Z_OK && result != Z_STREAM_END)
            return false;
    }
    // The zlib stream must fill the block's compressed bytes and its stated size exactly.
    return remaining == 0 && stream.avail_in == 0 && produced == size;
}

bool RecordedSessionReader::ReadBlock(Block& block)
{
    block.data.clear();
    block.records.clear();
    if (m_state != State::Blocks)
        return false;
    std::array<uint8_t, rds::kBlockHeaderSize> header;
    const std::streamsize got = m_in.rdbuf()->sgetn(reinterpret_cast<char*>(header.data()), 3);
    if (got != 3)
        return Fail();
    if (std::memcmp(header.data(), rds::kBlockTag.data(), 3) != 0) {
        // Anything but a block must be the end marker.
        std::array<char, rds::kEndMarker.size()> marker;
        std::memcpy(marker.data(), header.data(), 3);
        if (m_in.rdbuf()->sgetn(marker.data() + 3, marker.size() - 3) != std::streamsize(marker.size() - 3) ||
            std::string_view(marker.data(), marker.size()) != rds::kEndMarker)
            return Fail();
        m_state = State::End;
        return false;
    }
    if (m_in.rdbuf()->sgetn(reinterpret_cast<char*>(header.data()) + 3, 8) != 8)
        return Fail();
    const uint32_t compressedSize = RdsReaderU32(header.data() + 3);
    const uint32_t size = RdsReaderU32(header.data() + 7);
    if (compressedSize == 0 || size == 0 || size > kMaxBlockSize || !Inflate(compressedSize, size, block.data) ||
        !ParseBlockRecords(block.data.data(), size, block.records)) {
        block.data.clear();
        block.records.clear();
        return Fail();
    }
    return true;
}

std::optional<RecordingMetadata> RecordedSessionReader::ReadMetadata(const rdhelper::StoredBytesKey& key)
{
    if (m_metadataPosition == 0 || m_metadataPosition > uint64_t(INT64_MAX))
        return std::nullopt;
    m_in.clear();
    if (!m_in.seekg(static_cast<std::streamoff>(m_metadataPosition)))
        return std::nullopt;
    std::string text;
    std::array<char, kRdsInputChunk> chunk;
    for (;;) {
        const std::streamsize got = m_in.rdbuf()->sgetn(chunk.data(), chunk.size());
        if (got <= 0)
            break;
        if (text.size() + size_t(got) > kMaxMetadataSize)
            return std::nullopt;
        text.append(chunk.data(), size_t(got));
    }
    return ReadRecordingMetadata(text, key);
}

} // namespace rdgui
