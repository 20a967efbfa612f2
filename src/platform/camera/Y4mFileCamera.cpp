/*
 * Plays a Y4M file as a camera, starting over after its last picture. ReadIndex parses the header
 * line and walks the FRAME lines, noting the file offset of each whole picture without loading it.
 * Open builds that index, opens the file again for the stream and gives a PacedCameraStream a
 * callback that reads picture k from its offset, at the file's own rate. Each Open indexes afresh
 * and makes its own buffer, so streams share nothing.
 */
#include "platform/camera/Y4mFileCamera.h"

#include "platform/camera/PacedCameraStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>

namespace rdplatform {

namespace {

constexpr std::string_view kY4mMagic = "YUV4MPEG2";
constexpr std::string_view kY4mFrameMagic = "FRAME";

// Owns one descriptor from construction to destruction; a failed open leaves -1, which callers
// find through Ok. Reads use pread with an explicit offset, so no file position links one read to
// the next.
class Y4mFile {
public:
    explicit Y4mFile(const std::filesystem::path& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Y4mFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Y4mFile(const Y4mFile&) = delete;
    Y4mFile& operator=(const Y4mFile&) = delete;
    bool Ok() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }

    // The whole of `length` bytes at `offset`, or false.
    bool ReadAt(uint64_t offset, uint8_t* into, std::size_t length) const
    {
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n = ::pread(m_fd, into + done, length - done, static_cast<off_t>(offset + done));
            // 0 is the end of the file: part of a picture counts as a failure, and the buffer may
            // then be partly overwritten.
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The line at `offset` without its '\n' when one ends it within kMaxLine bytes.
    bool ReadLine(uint64_t offset, std::string& line) const
    {
        char buffer[Y4mFileCamera::kMaxLine];
        const ssize_t n = ::pread(m_fd, buffer, sizeof buffer, static_cast<off_t>(offset));
        if (n <= 0)
            return false;
        // The block read may run on into picture bytes; only what stands before the first newline
        // is used. Without a newline the call fails and line keeps its old content.
        const void* end = std::memchr(buffer, '\n', static_cast<std::size_t>(n));
        if (!end)
            return false;
        line.assign(buffer, static_cast<std::size_t>(static_cast<const char*>(end) - buffer));
        return true;
    }

private:
    const int m_fd;
};

bool ParseY4mNumber(std::string_view text, uint32_t& value)
{
    if (text.empty())
        return false;
    // from_chars takes no sign or leading space and reports a number past 32 bits as an error; the
    // end check refuses trailing characters, as in 640x.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// The header's tokens after the magic; false with the reason when it cannot be played.
bool ParseY4mHeader(std::string_view line, Y4mFileCamera::Index& index, std::string& reason)
{
    // The magic must be followed by a space or the line's end, so YUV4MPEG25 is refused.
    if (line.substr(0, kY4mMagic.size()) != kY4mMagic || (line.size() > kY4mMagic.size() && line[kY4mMagic.size()] != ' ')) {
        reason = "not a Y4M file";
        return false;
    }
    bool haveWidth = false, haveHeight = false;
    std::string_view rest = line.substr(kY4mMagic.size());
    while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        const std::string_view token = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
        // The space right after the magic gives an empty token, and token[0] below needs a
        // character.
        if (token.empty())
            continue;
        const std::string_view value = token.substr(1);
        switch (token[0]) {
        case 'W':
            haveWidth = ParseY4mNumber(value, index.width);
            break;
        case 'H':
            haveHeight = ParseY4mNumber(value, index.height);
            break;
        case 'F': {
            const std::size_t colon = value.find(':');
            if (colon == std::string_view::npos || !ParseY4mNumber(value.substr(0, colon), index.rateNumerator) ||
                !ParseY4mNumber(value.substr(colon + 1), index.rateDenominator) || index.rateNumerator == 0 ||
                index.rateDenominator == 0) {
                reason = "bad frame rate";
                return false;
            }
            break;
        }
        case 'C':
            if (value.substr(0, 3) != "420") {
                reason = "colour space " + std::string(value) + " is not 4:2:0";
                return false;
            }
            break;
        default: // interlacing, aspect, extensions: the picture's bytes are the same
            break;
        }
    }
    if (!haveWidth || !haveHeight || index.width == 0 || index.height == 0 || index.width > Y4mFileCamera::kMaxSide ||
        index.height > Y4mFileCamera::kMaxSide) {
        reason = "bad picture size";
        return false;
    }
    // More than a picture a millisecond, or less than one an hour, is no camera's pace.
    const uint64_t perHour = 3600ull * index.rateNumerator / index.rateDenominator;
    // 30000:1001 gives 107892 pictures an hour and 29 a second and passes; 1:3601 gives 0 an hour
    // and is refused.
    if (perHour < 1 || index.rateNumerator / index.rateDenominator > 1000) {
        reason = "bad frame rate";
        return false;
    }
    return true;
}

} // namespace

std::size_t Y4mFileCamera::Index::FrameBytes() const
{
    // Chroma sides round up: 640 × 480 gives 307200 + 2 × 76800 = 460800 bytes, 5 × 3 gives 15 + 2
    // × 6 = 27.
    const std::size_t chroma = static_cast<std::size_t>((width + 1) / 2) * ((height + 1) / 2);
    return static_cast<std::size_t>(width) * height + 2 * chroma;
}

Y4mFileCamera::IndexResult Y4mFileCamera::ReadIndex(const std::filesystem::path& path)
{
    IndexResult result;
    Y4mFile file(path);
    if (!file.Ok())
        return {false, "cannot open " + path.string() + ": " + std::strerror(errno), {}};
    std::string line;
    if (!file.ReadLine(0, line))
        return {false, "no header line", {}};
    if (!ParseY4mHeader(line, result.index, result.text))
        return result;
    const uint64_t frameBytes = result.index.FrameBytes();
    // After a 25-character header line the first FRAME line is at 26; a bare FRAME puts its
    // picture at 26 + 5 + 1 = 32, and at 640 × 480 the next FRAME line is at 32 + 460800 = 460832.
    uint64_t offset = line.size() + 1;
    // A picture counts only when its FRAME line and all its bytes are there.
    while (result.index.frames.size() < kMaxFrames && file.ReadLine(offset, line)) {
        if (line.substr(0, kY4mFrameMagic.size()) != kY4mFrameMagic ||
            (line.size() > kY4mFrameMagic.size() && line[kY4mFrameMagic.size()] != ' '))
            break;
        const uint64_t start = offset + line.size() + 1;
        uint8_t last = 0;
        // Reading the last byte is enough to know that the file reaches that far, and spares
        // reading the whole picture.
        if (!file.ReadAt(start + frameBytes - 1, &last, 1))
            break;
        result.index.frames.push_back(start);
        offset = start + frameBytes;
    }
    if (result.index.frames.empty())
        return {false, "no whole picture", {}};
    result.ok = true;
    return result;
}

Y4mFileCamera::Y4mFileCamera(std::filesystem::path path) : m_path(std::move(path)) {}

CameraDevice Y4mFileCamera::Device() const
{
    // The ID is the same whatever the file; only the name tells files apart.
    return {kId, m_path.filename().string()};
}

std::vector<CameraDevice> Y4mFileCamera::Devices()
{
    return {Device()};
}

std::optional<CameraDevice> Y4mFileCamera::DefaultDevice()
{
    return Device();
}

std::shared_ptr<void> Y4mFileCamera::Watch(CameraDeviceHandler)
{
    // The handler is dropped uncalled, as no device events arise here.
    return std::make_shared<int>(0);
}

CameraOpenResult Y4mFileCamera::Open(const std::string& id, const CameraFormatRequest&, CameraFrameHandler onFrame,
                                     CameraEndedHandler onEnded)
{
    if (id != kId)
        return {CameraStatus::NotFound, "no Y4M device " + id, nullptr};
    IndexResult read = ReadIndex(m_path);
    if (!read.ok)
        return {CameraStatus::Failed, m_path.string() + ": " + read.text, nullptr};
    auto file = std::make_shared<Y4mFile>(m_path);
    if (!file->Ok())
        return {CameraStatus::Failed, "cannot open " + m_path.string(), nullptr};
    const Index& index = read.index;
    CameraFrame format{CameraPixel::kYUV420, index.width, index.height, index.width, nullptr, index.FrameBytes(), false};
    auto picture = std::make_shared<std::vector<uint8_t>>(format.size);
    // A copy, because the callback runs on the stream's thread after Open has returned and its
    // local index is gone.
    auto frames = std::make_shared<std::vector<uint64_t>>(index.frames);
    // The picture number wraps: with 3 pictures, k = 7 reads entry 1. ReadIndex refuses a file
    // without a whole picture, so the modulo never divides by 0.
    auto render = [file, picture, frames](uint64_t k, CameraFrame& frame, std::string& reason) {
        // The file may have shrunk since it was indexed: a short read ends the stream.
        if (!file->ReadAt((*frames)[k % frames->size()], picture->data(), picture->size())) {
            reason = "the file ended early";
            return false;
        }
        frame.bytes = picture->data();
        return true;
    };
    return {CameraStatus::Ok, {},
            std::make_unique<PacedCameraStream>(format, index.rateNumerator, index.rateDenominator, std::move(render),
                                                std::move(onFrame), std::move(onEnded))};
}

} // namespace rdplatform
