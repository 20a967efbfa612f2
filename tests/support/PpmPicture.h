// Pictures of windows as the tests compare them: binary PPM files (P6, 8 bits a channel), as the
// screenshot client and the offscreen reference renderer write them, and the count of pixels
// that differ by more than a small tolerance, over all rows or a band of them.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace rdtest {

struct PpmPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb; // row by row, three bytes a pixel

    const uint8_t* At(int x, int y) const { return rgb.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3; }
    // The pixel as 0x00RRGGBB.
    uint32_t Rgb(int x, int y) const
    {
        const uint8_t* p = At(x, y);
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

inline std::optional<PpmPicture> ReadPpm(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t at = 0;
    // The next number of the header, past blanks and comments.
    const auto number = [&]() -> std::optional<int> {
        for (;;) {
            while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at])))
                ++at;
            if (at < bytes.size() && bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n')
                    ++at;
                continue;
            }
            break;
        }
        const std::size_t start = at;
        while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at])))
            ++at;
        if (start == at)
            return std::nullopt;
        return std::atoi(bytes.substr(start, at - start).c_str());
    };
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '6')
        return std::nullopt;
    at = 2;
    PpmPicture picture;
    const auto width = number(), height = number(), maximum = number();
    if (!width || !height || maximum != 255 || *width <= 0 || *height <= 0)
        return std::nullopt;
    ++at; // the one blank before the pixels
    picture.width = *width;
    picture.height = *height;
    const std::size_t size = std::size_t(*width) * std::size_t(*height) * 3;
    if (bytes.size() < at + size)
        return std::nullopt;
    picture.rgb.assign(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + size));
    return picture;
}

// Pixels of the rows from `fromRow` to `toRow` (the end) in which a channel differs by more than
// the tolerance; every pixel when the sizes differ.
inline std::size_t DifferingPixels(const PpmPicture& a, const PpmPicture& b, int tolerance, int fromRow = 0,
                                   int toRow = -1)
{
    if (a.width != b.width || a.height != b.height)
        return std::size_t(std::max(a.width * a.height, b.width * b.height));
    std::size_t differing = 0;
    const int end = toRow < 0 ? a.height : std::min(a.height, toRow);
    for (int y = std::max(0, fromRow); y < end; ++y)
        for (int x = 0; x < a.width; ++x) {
            const uint8_t* p = a.At(x, y);
            const uint8_t* q = b.At(x, y);
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(p[c]) - int(q[c])) > tolerance) {
                    ++differing;
                    break;
                }
        }
    return differing;
}

} // namespace rdtest
