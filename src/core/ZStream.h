// Owners of one zlib stream each, compressing or decompressing, ended when the owner goes away.
// CStreamData holds one of these for its deflate or inflate mode; the level selector table that
// turns a stream's compression setting into zlib parameters lives here too.
#pragma once

#include <zlib.h>

#include <cstdint>

namespace rdhelper {

class ZStream {
public:
    ZStream() = default;
    virtual ~ZStream() = default;
    ZStream(const ZStream&) = delete;
    ZStream& operator=(const ZStream&) = delete;

    z_stream& Stream() { return m_Stream; }

protected:
    z_stream m_Stream{};
};

struct DeflateParameters {
    int level;
    int strategy;
};

class ZStreamDeflate : public ZStream {
public:
    static constexpr int WindowBits = 15;
    static constexpr int MemoryLevel = 8;

    explicit ZStreamDeflate(uint32_t levelSelector);
    ~ZStreamDeflate() override;

    // Selector 1 marks an uncompressed stream to the data streams; here it falls under "other".
    static constexpr DeflateParameters ParametersFor(uint32_t levelSelector)
    {
        switch (levelSelector) {
        case 3: return {6, Z_DEFAULT_STRATEGY};
        case 4: return {3, Z_DEFAULT_STRATEGY};
        case 5: return {3, Z_RLE};
        case 6: return {1, Z_DEFAULT_STRATEGY};
        case 7: return {1, Z_RLE};
        case 8: return {0, Z_DEFAULT_STRATEGY};
        default: return {9, Z_DEFAULT_STRATEGY};
        }
    }
};

class ZStreamInflate : public ZStream {
public:
    ZStreamInflate();
    ~ZStreamInflate() override;
};

} // namespace rdhelper
