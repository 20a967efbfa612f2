// The packets inside RDCmdDataTransceiverChunks. Private-stream packets pass between a data
// sender and a data receiver (the clipboard's path); file-stream packets carry one shared file
// per stream. Writers build each packet kind; readers classify what arrives in the order the
// sink, the source and the file-stream receiver read it.
#pragma once

#include "core/BCommand.h"
#include "core/ByteArrayTuple.h"
#include "core/LogRepeatLimiter.h"
#include "data/DataTransceiverCommands.h"
#include "data/TransmissionTypes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace rddatatransceiver {

namespace chunkparam {
constexpr uint8_t TransceiverId = 1; // file stream
constexpr uint8_t TransmissionId = 2;
constexpr uint8_t Index = 3;
constexpr uint8_t Data = 4;
constexpr uint8_t AckMarker = 5;
constexpr uint8_t FinRequest = 6; // on a file stream: the end of the file
constexpr uint8_t FinSession = 7;
constexpr uint8_t Format = 8;
constexpr uint8_t AppendedItems = 9;
constexpr uint8_t DataKind = 100;
constexpr uint8_t OptionsKind = 101;
constexpr uint8_t Pid = rdhelper::BCommand::ParamStreamId; // 246
} // namespace chunkparam

// One small item appended to a package: format, index and length (4 bytes each, little-endian),
// then the data.
class ExtendedData {
public:
    static constexpr size_t kHeaderSize = 12;

    ExtendedData() = default;
    ExtendedData(uint32_t format, uint32_t index, rdhelper::ByteArrayTuple data)
        : m_format(format), m_index(index), m_data(std::move(data))
    {
    }

    uint32_t GetFormat() const { return m_format; }
    uint32_t GetIndex() const { return m_index; }
    uint32_t GetLength() const { return m_data.length; }
    const rdhelper::ByteArrayTuple& GetData() const { return m_data; }

    // One new buffer of 12 + length bytes.
    rdhelper::ByteArrayTuple Serialize() const;
    // Throws rdhelper::CException "not enough data available to parse ExtendedData" when the
    // buffer is shorter than the header or than the length it announces; copies the data.
    static ExtendedData Parse(const uint8_t* bytes, size_t length);

    bool operator==(const ExtendedData& other) const
    {
        return m_format == other.m_format && m_index == other.m_index && m_data == other.m_data;
    }

private:
    uint32_t m_format = 0;
    uint32_t m_index = 0;
    rdhelper::ByteArrayTuple m_data;
};

// Parameter 9's run of items, each a 4-byte length and one ExtendedData. An item length or an
// ExtendedData length that runs past the parameter logs at level 300 and gives nothing.
std::optional<std::vector<ExtendedData>> ReadAppendedItems(const rdhelper::BCommand& command,
                                                           rdhelper::LogRepeatLimiter* limiter);
// The parameter form of a run of items (empty for none).
rdhelper::ByteArrayTuple WriteAppendedItems(const std::vector<ExtendedData>& items);

// ---- Private-stream packets ----

// FinRequest (6), from the sender.
enum class FinRequest : uint8_t {
    DataComplete = 1,
    ReadError = 2,
    NoData = 3,
};
// FinSession (7): the sender sends Aborted; the receiver Finished or Aborted.
enum class FinSession : uint8_t {
    Finished = 1,
    Aborted = 2,
};

// What every private-stream packet carries.
struct PrivateStreamHeader {
    uint32_t pid = 0; // the private stream, 246
    TransmissionID transmission = 0;
    uint8_t dataKind = 0;
    uint8_t optionsKind = 0;
};

// Written by the data sender. The package's data is shared, not copied; an empty one is left out.
ChunksCommand MakeDataPackage(const PrivateStreamHeader& header, const rdhelper::ByteArrayTuple& data,
                              const std::vector<ExtendedData>& items = {});
ChunksCommand MakeFinRequest(const PrivateStreamHeader& header, FinRequest code);
ChunksCommand MakeFinSession(const PrivateStreamHeader& header, FinSession code);
// Written by the data receiver.
ChunksCommand MakeDataRequest(const PrivateStreamHeader& header, uint32_t index, uint32_t format);
ChunksCommand MakeAcknowledgement(const PrivateStreamHeader& header, uint32_t index, uint32_t format);

// What the sink (receiving side) makes of a packet.
struct SinkPacket {
    enum class Kind {
        Package,    // data and items to queue
        Finished,   // the sender's FinRequest, with its end code
        Aborted,    // FinSession 2: the reception ends
        Ignored,
    };
    Kind kind = Kind::Ignored;
    TransmissionID transmission = 0;
    rdhelper::ByteArrayTuple data;
    std::vector<ExtendedData> items;
    CompletionCode code = CompletionCode::Aborted;
};
// Empty (after a line at level 300) for a packet the sink drops as malformed.
std::optional<SinkPacket> ReadSinkPacket(const rdhelper::BCommand& command, rdhelper::LogRepeatLimiter* limiter);

// What the source (sending side) makes of a packet.
struct SourcePacket {
    enum class Kind {
        Finished,        // the receiver's FinSession, with its end code
        Acknowledgement, // one package consumed
        DataRequest,     // send one item of one format
        Ignored,
    };
    static constexpr uint32_t kAnyFormat = 0xFFFFFFFF;

    Kind kind = Kind::Ignored;
    TransmissionID transmission = 0;
    CompletionCode code = CompletionCode::Aborted;
    uint32_t index = 0;
    uint32_t format = kAnyFormat;
};
std::optional<SourcePacket> ReadSourcePacket(const rdhelper::BCommand& command, rdhelper::LogRepeatLimiter* limiter);

// ---- File-stream packets ----

// FileStream_Fin (6).
enum class FileStreamFin : uint8_t {
    FileComplete = 1,
    FileAccessFailed = 2,
};

ChunksCommand MakeFileData(uint32_t streamId, uint32_t transceiverId, const rdhelper::ByteArrayTuple& data);
ChunksCommand MakeFileFin(uint32_t streamId, uint32_t transceiverId, FileStreamFin code);
// The end of the reception (7 = 1 or 2).
ChunksCommand MakeFileReceptionEnd(uint32_t streamId, uint32_t transceiverId, uint8_t code);

struct FileStreamPacket {
    enum class Kind {
        Data,
        FileComplete,
        FileAccessFailed,
        ReceptionEnd,
    };
    Kind kind = Kind::Data;
    TransmissionID transmission = 0;
    rdhelper::ByteArrayTuple data;
};
// The receiving instance's reading; empty after a line at level 300 for a packet it refuses.
std::optional<FileStreamPacket> ReadFileStreamPacket(const rdhelper::BCommand& command,
                                                     rdhelper::LogRepeatLimiter* limiter);

} // namespace rddatatransceiver
