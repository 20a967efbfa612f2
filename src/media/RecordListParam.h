// A list of records kept in one parameter of a command: each record as its 4-byte little-endian
// length and its encoding, one after the other, with no count and no terminator. The dial-in
// country tables of telephone conferences travel so.
#pragma once

#include "core/BCommand.h"
#include "core/CException.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace rdmultimedia {

template <class Record>
using RecordSerializer = std::function<rdhelper::ByteArrayTuple(const Record&)>;

// An empty list adds no parameter, so a reader finds it absent rather than empty. A list too long
// for a parameter throws CException and leaves the command as it was.
template <class Record>
void WriteRecordList(rdhelper::BCommand& command, uint8_t id, const std::vector<Record>& records,
                     const RecordSerializer<Record>& serialize)
{
    command.AddParamVector(id, records, serialize);
}

enum class RecordListStatus {
    Absent,    // no parameter of that id
    Read,      // every record read
    Malformed, // a length prefix runs past the parameter's end
    TooMany,   // more records than the reader takes
};

template <class Record>
struct RecordListResult {
    RecordListStatus status = RecordListStatus::Absent;
    std::vector<Record> records;
};

// Every length prefix is checked against what is left of the parameter before anything is made of
// it; a list that does not read whole gives no records, and neither does one of more than
// maxRecords. A decoder that throws CException marks the list malformed too.
template <class Record, class Decoder>
RecordListResult<Record> ReadRecordList(const rdhelper::BCommand& command, uint8_t id, Decoder&& decode,
                                        std::size_t maxRecords)
{
    RecordListResult<Record> result;
    if (!command.HasParam(id))
        return result;
    struct TooManyRecords {};
    try {
        command.GetParamVector(id, [&](const rdhelper::ByteArrayTuple& bytes) {
            if (result.records.size() >= maxRecords)
                throw TooManyRecords{};
            result.records.push_back(decode(bytes));
            return 0;
        });
        result.status = RecordListStatus::Read;
    } catch (const TooManyRecords&) {
        result.records.clear();
        result.status = RecordListStatus::TooMany;
    } catch (const rdhelper::CException&) {
        result.records.clear();
        result.status = RecordListStatus::Malformed;
    }
    return result;
}

} // namespace rdmultimedia
