/*
 * Parses RIFF chunks into a stream of float frames and writes 16-bit PCM behind a fixed 44-byte
 * header. On the reading side Open and OpenBytes both end in ParseHeader, which leaves the file
 * position at the first sample; Read continues from there and counts bytes in m_readBytes against
 * m_dataBytes. On the writing side Create reserves the header by flushing once, WriteFloat
 * converts into WriteInt16, which alone advances m_dataBytes, and Flush puts that count into the
 * header. A null m_file means closed in both classes, and Read, WriteInt16 and Flush then do
 * nothing.
 */
#include "platform/audio/WavFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace rdplatform {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint32_t kHeaderBytes = 44;
// Far beyond any voice or music file, and small enough that sizes stay in 32 bits.
constexpr uint32_t kMaxChannels = 32;

uint16_t Le16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void PutLe16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

bool ReadExact(std::FILE* file, void* bytes, size_t size)
{
    return std::fread(bytes, 1, size, file) == size;
}

int16_t ToInt16(float sample)
{
    // 0.5 gives 16383.5, which the default rounding mode takes to the even neighbour 16384. The
    // limits are tested on the float, because casting an out-of-range float to int16_t is
    // undefined.
    const float scaled = std::nearbyint(sample * 32767.0f);
    if (!(scaled > -32768.0f)) // NaN too
        return scaled > 0 ? 32767 : -32768;
    return scaled >= 32767.0f ? int16_t(32767) : int16_t(scaled);
}

} // namespace

WavReader::~WavReader()
{
    if (m_file)
        std::fclose(m_file);
}

bool WavReader::Open(const std::filesystem::path& path)
{
    if (m_file)
        std::fclose(m_file);
    m_file = std::fopen(path.c_str(), "rb");
    if (!m_file) {
        m_error = path.string() + ": " + std::strerror(errno);
        return false;
    }
    return ParseHeader();
}

bool WavReader::OpenBytes(const void* bytes, size_t size)
{
    if (m_file)
        std::fclose(m_file);
    // The stream reads straight from the caller's bytes, so they must outlive the reader's use of
    // them. The const_cast only satisfies fmemopen's signature; mode "rb" writes nothing.
    m_file = size ? fmemopen(const_cast<void*>(bytes), size, "rb") : nullptr;
    if (!m_file) {
        m_error = "no bytes";
        return false;
    }
    return ParseHeader();
}

bool WavReader::ParseHeader()
{
    // Closing here and clearing m_file makes a refused file look like one never opened, so Read
    // returns 0 and the destructor does not close it twice.
    const auto fail = [this](const char* why) {
        m_error = why;
        std::fclose(m_file);
        m_file = nullptr;
        return false;
    };
    uint8_t riff[12];
    if (!ReadExact(m_file, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return fail("not a RIFF WAVE file");
    bool haveFormat = false;
    uint16_t format = 0;
    uint16_t bits = 0;
    for (;;) {
        uint8_t chunk[8];
        if (!ReadExact(m_file, chunk, sizeof chunk))
            return fail(haveFormat ? "no data chunk" : "no fmt chunk");
        const uint32_t size = Le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            uint8_t fmt[40] = {};
            // The size is checked against the array before it bounds the read. Shorter forms of 16
            // or 18 bytes leave the rest of fmt zero.
            if (size < 16 || size > sizeof fmt || !ReadExact(m_file, fmt, size))
                return fail("bad fmt chunk");
            format = Le16(fmt);
            m_channels = Le16(fmt + 2);
            m_sampleRate = Le32(fmt + 4);
            bits = Le16(fmt + 14);
            if (format == kFormatExtensible && size >= 40)
                format = Le16(fmt + 24); // the sub-format GUID begins with the plain format code
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return fail("data before fmt");
            m_dataBytes = size;
            break;
        } else if (std::fseek(m_file, long(size), SEEK_CUR) != 0) {
            return fail("truncated chunk");
        }
        if (size & 1)
            std::fgetc(m_file); // chunks are padded to even sizes
    }
    if (m_channels == 0 || m_channels > kMaxChannels || m_sampleRate == 0)
        return fail("no channels or no rate");
    if (format == kFormatPcm && bits == 16)
        m_float = false;
    else if (format == kFormatFloat && bits == 32)
        m_float = true;
    else
        return fail("samples are neither 16-bit PCM nor 32-bit float");
    m_frameBytes = m_channels * bits / 8;
    // Rounds down to whole frames: for 16-bit stereo a frame is 4 bytes, so a data size of 10
    // becomes 8. m_frameBytes cannot be zero here, as channels and bits have been checked.
    m_dataBytes -= m_dataBytes % m_frameBytes;
    m_readBytes = 0;
    return true;
}

size_t WavReader::Read(float* samples, size_t frames)
{
    if (!m_file)
        return 0;
    const uint64_t leftFrames = (m_dataBytes - m_readBytes) / m_frameBytes;
    frames = size_t(std::min<uint64_t>(frames, leftFrames));
    const size_t count = frames * m_channels;
    size_t got = 0;
    if (m_float) {
        got = std::fread(samples, sizeof(float), count, m_file);
        for (size_t i = 0; i < got; ++i)
            if (!std::isfinite(samples[i]))
                samples[i] = 0.0f;
    } else {
        // Converted back to front in place: the 16-bit samples take the first half of the floats.
        auto* raw = reinterpret_cast<unsigned char*>(samples);
        got = std::fread(raw, sizeof(int16_t), count, m_file);
        // Going backwards matters: sample i is read at byte 2i and written at byte 4i, so a
        // forward pass would write sample 1 over the still unread samples 2 and 3.
        for (size_t i = got; i-- > 0;) {
            int16_t value;
            std::memcpy(&value, raw + i * sizeof value, sizeof value);
            samples[i] = float(value) / 32767.0f;
        }
    }
    // A partial last frame is dropped: 7 stereo samples count as 3 frames.
    got -= got % m_channels;
    m_readBytes += got / m_channels * m_frameBytes;
    if (got < count)
        m_readBytes = m_dataBytes; // a file shorter than its header says ends here
    return got / m_channels;
}

WavWriter::~WavWriter()
{
    if (m_file) {
        Flush();
        std::fclose(m_file);
    }
}

bool WavWriter::Create(const std::filesystem::path& path, uint32_t sampleRate, uint32_t channels)
{
    if (m_file)
        std::fclose(m_file);
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file) {
        m_error = path.string() + ": " + std::strerror(errno);
        return false;
    }
    m_sampleRate = sampleRate;
    m_channels = channels;
    m_dataBytes = 0;
    // Writes a header for zero samples, which also moves the position to byte 44 where the samples
    // start.
    Flush();
    return true;
}

void WavWriter::WriteFloat(const float* samples, size_t count)
{
    int16_t converted[512];
    while (count > 0) {
        const size_t n = std::min(count, std::size(converted));
        for (size_t i = 0; i < n; ++i)
            converted[i] = ToInt16(samples[i]);
        WriteInt16(converted, n);
        samples += n;
        count -= n;
    }
}

void WavWriter::WriteInt16(const int16_t* samples, size_t count)
{
    if (!m_file)
        return;
    // The header's sizes are 32 bits: the file ends there.
    const uint64_t room = (std::numeric_limits<uint32_t>::max() - kHeaderBytes - m_dataBytes) / sizeof(int16_t);
    count = size_t(std::min<uint64_t>(count, room));
    m_dataBytes += std::fwrite(samples, sizeof(int16_t), count, m_file) * sizeof(int16_t);
}

void WavWriter::Flush()
{
    if (!m_file)
        return;
    uint8_t header[kHeaderBytes];
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own 8-byte tag and size field: 36 plus the data, so 1000 data
    // bytes give 1036.
    PutLe32(header + 4, uint32_t(kHeaderBytes - 8 + m_dataBytes));
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLe32(header + 16, 16);
    PutLe16(header + 20, kFormatPcm);
    PutLe16(header + 22, uint16_t(m_channels));
    PutLe32(header + 24, m_sampleRate);
    PutLe32(header + 28, m_sampleRate * m_channels * 2);
    PutLe16(header + 32, uint16_t(m_channels * 2));
    PutLe16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    PutLe32(header + 40, uint32_t(m_dataBytes));
    const long end = std::ftell(m_file);
    std::fseek(m_file, 0, SEEK_SET);
    std::fwrite(header, 1, sizeof header, m_file);
    // Returns to where writing had got to. On the first flush end is 0, so the maximum places it
    // after the header just written.
    std::fseek(m_file, std::max(end, long(kHeaderBytes)), SEEK_SET);
    std::fflush(m_file);
}

} // namespace rdplatform
