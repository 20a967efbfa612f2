// A view of one received data-stream transport command: it checks that the command is long enough
// for the data-stream header and points at that header. The carriers read the header's flags and
// numbers through it; the command must outlive the view.
#pragma once

#include "core/CException.h"

#include <cstdint>
#include <string>

namespace rdhelper {

class CCommand;

class CCmdDataStreamException : public CException {
public:
    explicit CCmdDataStreamException(std::string text) : CException(KindGeneral, std::move(text)) {}
};

class CCmdDataStream {
public:
    static constexpr uint32_t HeaderOffset = 5;
    static constexpr uint32_t HeaderSize = 12;

    // Throws CCmdDataStreamException when the command is too short to hold the header.
    explicit CCmdDataStream(const CCommand& command);
    // The same over a received command's bytes (its version 1 header first).
    CCmdDataStream(const uint8_t* data, uint32_t length);

    const uint8_t* GetData() const { return m_data; }
    uint32_t GetLength() const { return m_length; }
    const uint8_t* GetHeader() const { return m_header; }

private:
    void ValidityCheck() const;

    const uint8_t* m_data;
    uint32_t m_length;
    uint32_t m_headerOffset = HeaderOffset;
    const uint8_t* m_header = nullptr;
};

} // namespace rdhelper
