// PNG pictures for tests that carry images between programs: writing an 8-bit RGB picture, and
// reading the 8-bit, non-interlaced greyscale, RGB and RGBA forms that image libraries write back
// (every row filter), so that a picture can be compared pixel for pixel whatever re-encoded it.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace rdtest {

struct PngPicture {
    int width = 0;
    int height = 0;
    // Row-major 0xRRGGBB, alpha left out.
    std::vector<uint32_t> rgb;

    uint32_t At(int x, int y) const { return rgb[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

namespace pngdetail {

inline void PutU32(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char((value >> shift) & 0xff));
}

inline uint32_t GetU32(const std::string& in, std::size_t at)
{
    return uint32_t(uint8_t(in[at])) << 24 | uint32_t(uint8_t(in[at + 1])) << 16 | uint32_t(uint8_t(in[at + 2])) << 8 |
           uint32_t(uint8_t(in[at + 3]));
}

inline void PutChunk(std::string& out, const char* type, const std::string& data)
{
    PutU32(out, uint32_t(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    PutU32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
}

inline int Paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

constexpr const char kSignature[] = "\x89PNG\r\n\x1a\n";

} // namespace pngdetail

// The picture as a PNG file's bytes.
inline std::string EncodePng(const PngPicture& picture)
{
    using namespace pngdetail;
    std::string raw;
    raw.reserve(std::size_t(picture.height) * (std::size_t(picture.width) * 3 + 1));
    for (int y = 0; y < picture.height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < picture.width; ++x) {
            const uint32_t pixel = picture.At(x, y);
            raw.push_back(char(pixel >> 16));
            raw.push_back(char(pixel >> 8));
            raw.push_back(char(pixel));
        }
    }
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::string packed(packedSize, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
              uLong(raw.size()), 6);
    packed.resize(packedSize);

    std::string out(kSignature, 8);
    std::string header;
    PutU32(header, uint32_t(picture.width));
    PutU32(header, uint32_t(picture.height));
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter choice, no interlace
    PutChunk(out, "IHDR", header);
    PutChunk(out, "IDAT", packed);
    PutChunk(out, "IEND", {});
    return out;
}

// The picture of a PNG file's bytes; nothing for forms other than those above or broken data.
inline std::optional<PngPicture> DecodePng(const std::string& bytes)
{
    using namespace pngdetail;
    if (bytes.size() < 8 || bytes.compare(0, 8, std::string(kSignature, 8)) != 0)
        return std::nullopt;
    PngPicture picture;
    int channels = 0;
    std::string packed;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const uint32_t length = GetU32(bytes, at);
        if (length > bytes.size() - at - 12)
            return std::nullopt;
        const std::string type = bytes.substr(at + 4, 4);
        const std::string data = bytes.substr(at + 8, length);
        at += 12 + std::size_t(length);
        if (type == "IHDR") {
            if (data.size() != 13 || data[8] != 8 || data[12] != 0)
                return std::nullopt;
            picture.width = int(GetU32(data, 0));
            picture.height = int(GetU32(data, 4));
            channels = data[9] == 0 ? 1 : data[9] == 2 ? 3 : data[9] == 4 ? 2 : data[9] == 6 ? 4 : 0;
            if (channels == 0 || picture.width <= 0 || picture.height <= 0 || picture.width > 1 << 15 ||
                picture.height > 1 << 15)
                return std::nullopt;
        } else if (type == "IDAT") {
            packed += data;
        } else if (type == "IEND") {
            break;
        }
    }
    if (channels == 0)
        return std::nullopt;
    const std::size_t stride = std::size_t(picture.width) * std::size_t(channels);
    std::string raw(std::size_t(picture.height) * (stride + 1), '\0');
    uLongf rawSize = uLongf(raw.size());
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawSize, reinterpret_cast<const Bytef*>(packed.data()),
                   uLong(packed.size())) != Z_OK ||
        rawSize != raw.size())
        return std::nullopt;
    std::vector<uint8_t> previous(stride, 0), row(stride);
    picture.rgb.resize(std::size_t(picture.width) * std::size_t(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        const uint8_t* line = reinterpret_cast<const uint8_t*>(raw.data()) + std::size_t(y) * (stride + 1);
        const uint8_t filter = line[0];
        for (std::size_t i = 0; i < stride; ++i) {
            const int a = i >= std::size_t(channels) ? row[i - std::size_t(channels)] : 0;
            const int b = previous[i];
            const int c = i >= std::size_t(channels) ? previous[i - std::size_t(channels)] : 0;
            const int predicted = filter == 0 ? 0
                                  : filter == 1 ? a
                                  : filter == 2 ? b
                                  : filter == 3 ? (a + b) / 2
                                  : filter == 4 ? Paeth(a, b, c)
                                                : -1;
            if (predicted < 0)
                return std::nullopt;
            row[i] = uint8_t(line[1 + i] + predicted);
        }
        for (int x = 0; x < picture.width; ++x) {
            const uint8_t* pixel = row.data() + std::size_t(x) * std::size_t(channels);
            const uint32_t r = pixel[0], g = channels >= 3 ? pixel[1] : r, b = channels >= 3 ? pixel[2] : r;
            picture.rgb[std::size_t(y) * std::size_t(picture.width) + std::size_t(x)] = r << 16 | g << 8 | b;
        }
        previous.swap(row);
    }
    return picture;
}

} // namespace rdtest
