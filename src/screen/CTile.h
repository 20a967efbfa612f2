// One cell of the screen's tile grid: its rectangle, its number in the grid and the colour table
// that the tile encoder fills. The common base of the tile decoder and the tile encoder.
#pragma once

#include "core/ByteArrayTuple.h"
#include "screen/CBitmapBuffer.h"
#include "screen/CColorHash.h"
#include "screen/CRect.h"

#include <cstdint>
#include <memory>

namespace rdshared {

class CTile {
public:
    CTile(const CRect& rectangle, unsigned short index);
    virtual ~CTile() = default;
    CTile(const CTile&) = delete;
    CTile& operator=(const CTile&) = delete;

    // The tile's rows top to bottom without padding; empty when the tile does not lie inside the
    // bitmap.
    rdhelper::ByteArrayTuple GetTileData(const CBitmapBuffer& bitmap) const;
    // Writes rows as GetTileData gives them back; a buffer of another size is logged and dropped.
    void SetTileData(const CBitmapBuffer& bitmap, const rdhelper::ByteArrayTuple& data) const;

    // A rectangle inside the tile as four 8-bit distances: left and top from the tile's left and
    // top edges (bits 24-31, 16-23), right and bottom from its right and bottom (bits 8-15, 0-7).
    uint32_t EncodeSubRect(const CRect& sub) const;
    CRect DecodeSubRect(uint32_t code) const;

    const CRect& GetRect() const { return m_rect; }
    unsigned short GetIndex() const { return m_index; }
    // Null for a decoder's tile.
    const std::shared_ptr<CColorHash>& GetColorHash() const { return m_colorHash; }

protected:
    // A tile that is never analysed (the decoder's) goes without a colour table: a partner's
    // grid may have 65536 tiles, and each table holds some 8 KB.
    CTile(const CRect& rectangle, unsigned short index, std::shared_ptr<CColorHash> colorHash);

    std::shared_ptr<CColorHash> m_colorHash;
    CRect m_rect;
    unsigned short m_index;

private:
    // Bytes per row of the tile in this bitmap, 0 when the tile is empty or not inside it.
    uint32_t RowBytes(const CBitmapBuffer& bitmap) const;
};

} // namespace rdshared
