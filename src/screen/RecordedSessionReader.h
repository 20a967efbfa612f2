// Reads a recorded session file from an input stream: the header lines, then one block at a time
// with the records it holds, then the metadata trailer. Files come from anywhere, so every length
// is checked against the data and against fixed ceilings: the reader holds at most one block, and
// what it holds grows only with data actually inflated, never with a length the file claims.
#pragma once

#include "screen/RecordedSessionFile.h"

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rdgui {

class RecordedSessionReader {
public:
    static constexpr uint32_t kMaxHeaderSize = 64 * 1024;
    static constexpr uint32_t kMaxBlockSize = 256 * 1024 * 1024;
    static constexpr uint32_t kMaxMetadataSize = 16 * 1024 * 1024;

    struct Record {
        uint32_t time = 0;    // milliseconds since the start, pauses excluded
        uint32_t offset = 0;  // of the serialized command in the block's data
        uint32_t length = 0;
    };

    struct Block {
        std::vector<uint8_t> data;  // the inflated records
        std::vector<Record> records;

        const uint8_t* Command(const Record& record) const { return data.data() + record.offset; }
    };

    explicit RecordedSessionReader(std::istream& in);

    // The lines up to "BEGIN": "RDS" first, version 5, a metadata offset line; false otherwise.
    bool ReadHeader();
    // The values of the known keys the header holds, as text.
    const std::map<std::string, std::wstring, std::less<>>& HeaderValues() const { return m_values; }
    // 0 when the file was not finished (or the line said so).
    uint64_t MetadataPosition() const { return m_metadataPosition; }

    // The next block. False at the end marker (then AtEnd) and on a malformed block (then
    // Failed); either way no further block is read.
    bool ReadBlock(Block& block);
    bool AtEnd() const { return m_state == State::End; }
    bool Failed() const { return m_state == State::Failed; }

    // The trailer at the metadata offset, to the end of the file; nothing when there is no
    // offset or the trailer does not decrypt to metadata.
    std::optional<RecordingMetadata> ReadMetadata(const rdhelper::StoredBytesKey& key = rdhelper::StoredBytesKey::Current());

private:
    enum class State { Start, Blocks, End, Failed };

    bool ReadLine(std::string& line, uint32_t& budget);
    bool TakeHeaderLine(const std::string& line);
    bool Inflate(uint32_t compressedSize, uint32_t size, std::vector<uint8_t>& out);
    bool Fail();

    std::istream& m_in;
    State m_state = State::Start;
    std::map<std::string, std::wstring, std::less<>> m_values;
    uint64_t m_metadataPosition = 0;
    bool m_sawPosition = false;
};

// The records of one inflated block; false when they do not fill it exactly.
bool ParseBlockRecords(const uint8_t* data, uint32_t size, std::vector<RecordedSessionReader::Record>& records);

} // namespace rdgui
