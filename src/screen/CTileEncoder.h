// The sending side of one tile of a tile array: it sorts its tile by how many colours it has and
// how often they change (one colour, two colours, palette or JPEG), builds the two-colour mask,
// and produces the screen-update commands of progressive JPEG tiles, the counterpart of
// CTileDecoder.
#pragma once

#include "core/BCommand.h"
#include "screen/CBitmapBuffer.h"
#include "screen/CJPEGCompressor.h"
#include "screen/CTile.h"
#include "screen/ResizableBuffer.h"

#include <array>
#include <cstdint>
#include <memory>

namespace rdshared {

class CTileEncoder : public CTile {
public:
    // Progressive JPEG state.
    static constexpr int32_t kStateNone = 0;
    static constexpr int32_t kStateStart = 1;
    static constexpr int32_t kStateContinue = 2;
    static constexpr int32_t kStateDone = 3;

    // The scan limit of each part of a progressive tile, by passIndex.
    static constexpr std::array<uint32_t, 4> kScanLimits = {0, 2, 5, 10};
    static constexpr int32_t kLastPass = 3;

    CTileEncoder(const CRect& rectangle, unsigned short index);
    // Tiles that are always analysed and coded one after the other may share one colour table:
    // a grid of many tiles then holds one table instead of one per tile.
    CTileEncoder(const CRect& rectangle, unsigned short index, std::shared_ptr<CColorHash> colorHash);

    // Fills the colour hash from the tile's pixels (32 and 16 bits; other depths leave it as it
    // is) and chooses `kind`: ClassifyColorCount of the colours when the tile is simple enough,
    // 5 (JPEG) when it is not or has 256 colours or more. Sets state to kStateStart. Returns the
    // complexity (the change count at 256 colours).
    uint32_t ChooseTileKind(const CBitmapBuffer& bitmap);
    // Resets the colour hash and counts the places in row order where a pixel differs from the one
    // before, inserting every pixel into the hash; stops once the hash holds 256 colours. 0 for a
    // tile that does not lie inside the bitmap or another depth.
    uint32_t CountColorChanges(const CBitmapBuffer& bitmap);
    // Appends ceil(width × height / 8) bytes: bit k (LSB first) set where pixel k in row order
    // equals `color` (32-bit pixels by their low 24 bits). Nothing for a tile outside the bitmap.
    void BuildMask(const CBitmapBuffer& bitmap, ResizableBuffer& output, uint32_t color) const;

    // The next part of the tile's progressive JPEG as a screen-update command (encoding 13); an
    // empty command (type 0) when it fails or no image is under way (state kStateNone or
    // kStateDone). To send the whole image in one command, set region to the tile's rectangle,
    // state to kStateStart and passIndex to kLastPass first.
    rdhelper::BCommand CreateUpdateProgressiveJpeg(const CBitmapBuffer& bitmap);

    int32_t state = kStateNone;
    // 1 one colour, 2 two colours, 3 and 4 palette, 5 JPEG.
    int32_t kind = 0;
    int32_t passIndex = 0;
    // rgbOrder false, destRect the tile's rectangle, sampling 1 × 1.
    CJPEGCompressor compressor{false};
    // The part of the tile to code as JPEG; all zero when no image is under way.
    CRect region;

private:
    void EndImage();
};

std::shared_ptr<CTileEncoder> CreateTileEncoder(const CRect& rectangle, unsigned short index);

} // namespace rdshared
