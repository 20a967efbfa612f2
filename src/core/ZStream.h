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

    // Bytes between two flush points that the level did not shrink, and at most how far apart
    // the blocks tried at the level again lie while the bytes stay incompressible.
    static constexpr uint64_t JudgedBlockBytes = 4096;
    static constexpr uint64_t FirstStoredStretch = 64 << 10;
    static constexpr uint64_t LongestStoredStretch = 4 << 20;

    explicit ZStreamDeflate(uint32_t levelSelector);
    ~ZStreamDeflate() override;

    // Called at each completed sync flush, with no input left. Already compressed or encrypted
    // bytes cost a high level its whole effort and save nothing: after a block that did not
    // shrink, the next stretch of blocks goes out stored, and then one block is tried at the
    // level again; the stretch doubles while the tries fail. The output stays one zlib stream
    // that any inflater reads, whatever the levels of its blocks.
    void BlockFlushed();
    bool IsStoring() const { return m_storing; }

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

private:
    bool SwitchTo(int level, int strategy);

    const DeflateParameters m_parameters;
    bool m_storing = false;
    uint64_t m_stretch = FirstStoredStretch;
    // Stream totals at the last flush point, and where the stored stretch ends.
    uint64_t m_blockStartIn = 0;
    uint64_t m_blockStartOut = 0;
    uint64_t m_storeUntil = 0;
};

class ZStreamInflate : public ZStream {
public:
    ZStreamInflate();
    ~ZStreamInflate() override;
};

} // namespace rdhelper
