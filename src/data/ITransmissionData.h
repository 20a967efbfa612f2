// A data source that a transmitter reads in packages: a set of items, one of them current, each
// read from its start until a read returns fewer bytes than asked.
#pragma once

#include "data/LegacyFileInfo.h"

#include <cstdint>
#include <string>

namespace rddatatransceiver {

class ITransmissionData {
public:
    enum ReadResult : int32_t {
        Aborted = 0,
        Failed = 1,
        Success = 2,
    };
    static constexpr uint64_t kUnknownSize = ~uint64_t(0);

    virtual ~ITransmissionData() = default;

    // Called once when the transmitter's thread starts using the source, and once when it stops.
    virtual void Begin() = 0;
    virtual void End() = 0;
    virtual void SelectItem(uint32_t index) = 0;
    virtual uint32_t ItemCount() = 0;
    // Writes the source's data to the path; false when that failed.
    virtual bool SaveToFile(const std::wstring& path) = 0;
    // 0 when not known.
    virtual uint64_t TotalSize() = 0;
    // kUnknownSize when not known.
    virtual uint64_t ItemSize() = 0;
    virtual LegacyFileInfo FileInfo() = 0;
    virtual void Close() = 0;
    // Reads up to `length` bytes of the current item. Fewer bytes than asked end the item; a failed
    // read reports the bytes it got before it failed.
    virtual ReadResult Read(uint8_t* buffer, uint32_t length, uint32_t& bytesRead) = 0;
    virtual bool SupportsBundling() = 0;
};

} // namespace rddatatransceiver
