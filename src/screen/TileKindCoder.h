// The commands of the tile kinds that need no JPEG coder: solid, two-colour, palette and planar
// tiles of a tile grid, coded from the pixels of a bitmap at the grid's depth. The session
// recorder and the desktop process's tile encoder both code their tiles through it, so a tile of
// these kinds comes out byte for byte the same from either.
// Not thread-safe: it keeps its output buffers from one command to the next; concurrent coders
// each have their own.
#pragma once

#include "core/BCommand.h"
#include "screen/CBitmapBuffer.h"
#include "screen/CColorHash.h"
#include "screen/CTile.h"
#include "screen/ResizableBuffer.h"

#include <memory>
#include <vector>

namespace rdshared {

class CTileArray;

class TileKindCoder {
public:
    // The grid gives tile size, depth and the strips of a tile list; it must outlive the coder.
    explicit TileKindCoder(const CTileArray& grid);

    // Each writes parameter 0 (encoding), the tile list and its own parameters into the command;
    // the tiles are ascending and the colour hash is the one the tiles were analysed with.
    void EncodeSolidTiles(rdhelper::BCommand& command, const std::vector<std::shared_ptr<CTile>>& tiles,
                          CColorHash& hash);
    void EncodeTwoColorTiles(rdhelper::BCommand& command, const std::vector<std::shared_ptr<CTile>>& tiles,
                             const CBitmapBuffer& bitmap, CColorHash& hash);
    void EncodePaletteTiles(rdhelper::BCommand& command, const std::vector<std::shared_ptr<CTile>>& tiles,
                            const CBitmapBuffer& bitmap, CColorHash& hash);
    void EncodePlanarTiles(rdhelper::BCommand& command, const std::vector<std::shared_ptr<CTile>>& tiles,
                           const CBitmapBuffer& bitmap);

    // One tile of the kind the tile encoder chose (1 solid, 2 two-colour, 3 and 4 palette); false,
    // the command untouched, for any other kind.
    bool EncodeSimpleTile(rdhelper::BCommand& command, const std::shared_ptr<CTile>& tile, int32_t kind,
                          const CBitmapBuffer& bitmap, CColorHash& hash);

private:
    void WritePlanarTile32(const CRect& rect, const CBitmapBuffer& bitmap);

    const CTileArray& m_grid;
    ResizableBuffer m_output;
    ResizableBuffer m_scratch;
};

} // namespace rdshared
