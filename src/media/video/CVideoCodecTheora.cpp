/*
 * Compresses YV12 pictures into Theora packets or turns packets back into pictures, one direction
 * per object, fixed by the constructor used. The encoder puts the stream's three header packets
 * into a command, and the decoder must read all three, in the same order, before it takes data.
 * Process returns null until m_ready is set, then goes to Encode or Decode. Both hand out frames
 * that point into the library's memory instead of copying it, so a result has to be used before
 * the next call on the same codec and before the codec is destroyed.
 */
#include "media/video/CVideoCodecTheora.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "media/video/CVideoFrame.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <theora/theora.h>

#include <boost/format.hpp>

#include <cstdlib>
#include <cstring>

namespace rdmultimedia {

// Deriving gives the type a name that the header can declare without theora.h, and m_state.get()
// still passes as a theora_state*.
struct CVideoCodecTheora::State : theora_state {};

namespace {

namespace K = rdshared::UserSettingsKeys;

constexpr int kDefaultQuality = 32;

int ReadSetting(const wchar_t* key, int fallback)
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings ? settings->GetInt(key) : fallback;
}

void StorePacket(rdhelper::BCommand& command, uint8_t id, const ogg_packet& packet)
{
    // The upper bound keeps the cast to int32_t from wrapping. A header skipped here makes the
    // receiving decoder refuse the command, as it needs a length above 0 for all three.
    if (packet.packet && packet.bytes > 0 && packet.bytes <= 0x7fffffff)
        command.SetParam(id, packet.packet, int32_t(packet.bytes), true);
}

void LogGarbage(rdhelper::LogRepeatLimiter* limiter)
{
    RD_LOG_LIMITED_IF(limiter, L"got garbage video parameters from peer", rdhelper::LogLevel::Error,
                      L"got garbage video parameters from peer");
}

// Strides may be negative. Widening before the negation keeps the smallest int defined:
// -2147483648 gives 2147483648.
uint32_t Magnitude(int value) { return uint32_t(value < 0 ? -int64_t(value) : value); }

} // namespace

void CreateVideoEncoder(std::shared_ptr<IVideoCodec>& codec, std::shared_ptr<rdhelper::BCommand>& parameters,
                        int codecType, const VideoFormat& format)
{
    // An unsupported type leaves both codec and parameters as the caller passed them.
    if (codecType != kVideoCodecTheora) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"VideoCodec: Codec %1% not supported") % codecType);
        return;
    }
    // The command is handed over only after the constructor has returned, so an exception from it
    // leaves the caller's parameters alone. An encoder that failed to start is still returned,
    // with a command that lacks the headers; its Process gives null.
    std::shared_ptr<rdhelper::BCommand> made;
    codec = std::make_shared<CVideoCodecTheora>(format, made);
    parameters = std::move(made);
}

void CreateVideoDecoder(std::shared_ptr<IVideoCodec>& codec, const rdhelper::BCommand& parameters,
                        rdhelper::LogRepeatLimiter* limiter)
{
    const uint32_t type = parameters.GetParamU32(CVideoCodecTheora::ParamCodecType).value;
    if (type != uint32_t(kVideoCodecTheora)) {
        RD_LOG_LIMITED_IF(limiter, L"VideoCodec: Codec not supported", rdhelper::LogLevel::Error,
                          boost::wformat(L"VideoCodec: Codec %1% not supported by this client version") % type);
        return;
    }
    // The codec is set even when the parameters turn out unusable; such a decoder answers each
    // Process call with null.
    codec = std::make_shared<CVideoCodecTheora>(parameters, limiter);
}

CVideoCodecTheora::CVideoCodecTheora(const VideoFormat& format, std::shared_ptr<rdhelper::BCommand>& parameters)
    : m_mode(kEncoder), m_state(std::make_unique<State>()), m_format(format),
      m_staging(std::make_unique<CVideoFrame>(RDC_YV12, format.scale))
{
    auto command = std::make_shared<rdhelper::BCommand>(kTypeCodecParameters, rdhelper::StreamSelector{kVideoCommandValue});
    command->SetParamU16(ParamMarker, 1);
    command->SetParamU32(ParamCodecType, uint32_t(m_codecType));
    command->SetParamU32(ParamWidth, format.width);
    command->SetParamU32(ParamHeight, format.height);
    // Both pointers share one command from here on, so the headers stored further down reach the
    // caller as well.
    parameters = command;

    theora_info info;
    theora_info_init(&info);
    // Coded size and visible size are set alike, without padding. Theora codes in blocks of 16 x
    // 16 pixels and wants a coded size in multiples of 16, so the format must bring one: 640 x 480
    // fits, 640 x 360 does not.
    info.width = info.frame_width = format.width;
    info.height = info.frame_height = format.height;
    info.offset_x = info.offset_y = 0;
    // 30,000,000 / 1,000,000 is 30 frames per second.
    info.fps_numerator = 30000000;
    info.fps_denominator = 1000000;
    info.colorspace = OC_CS_UNSPECIFIED;
    info.pixelformat = OC_PF_420;
    // With a bit rate of 0 the quality value steers the encoder; Theora's scale for it runs from 0
    // to 63.
    info.target_bitrate = 0;
    info.quality = ReadSetting(K::MultiMedia_VideoTheoraQuality, kDefaultQuality);
    info.quick_p = 1;
    info.dropframes_p = 1;
    info.keyframe_auto_p = 1;
    // At 30 frames per second, 64 frames are about 2.1 seconds: the longest a receiver that lost
    // data waits for a picture it can decode alone.
    info.keyframe_frequency = 64;
    info.keyframe_frequency_force = 64;
    info.keyframe_data_target_bitrate = info.target_bitrate * 3 / 2;
    info.keyframe_auto_threshold = 85;
    info.keyframe_mindistance = 12;
    info.noise_sensitivity = 1;
    info.sharpness = 2;
    const int result = theora_encode_init(m_state.get(), &info);
    // Released before the result is looked at, so the early return needs no clean-up of its own.
    theora_info_clear(&info);
    if (result != 0) {
        // Headers cannot come from a state that did not start: the encoder stays not ready.
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"Error init thoea %1%") % result);
        return;
    }
    // Kept apart from m_ready: it tells the destructor that the library holds memory for this
    // state, whether or not the codec can be used.
    m_stateMade = true;
    ogg_packet packet{};
    if (theora_encode_header(m_state.get(), &packet) == 0)
        StorePacket(*command, ParamHeaderIdentification, packet);
    theora_comment comment;
    theora_comment_init(&comment);
    packet = ogg_packet{};
    if (theora_encode_comment(&comment, &packet) == 0) {
        StorePacket(*command, ParamHeaderComment, packet);
        // The library copies the comment packet out for the caller, who frees it.
        std::free(packet.packet);
    }
    theora_comment_clear(&comment);
    packet = ogg_packet{};
    if (theora_encode_tables(m_state.get(), &packet) == 0)
        StorePacket(*command, ParamHeaderTables, packet);
    m_ready = true;
}

CVideoCodecTheora::CVideoCodecTheora(const rdhelper::BCommand& parameters, rdhelper::LogRepeatLimiter* limiter)
    : m_mode(kDecoder), m_state(std::make_unique<State>()),
      m_staging(std::make_unique<CVideoFrame>(RDC_YV12, 1))
{
    m_ready = SetUpDecoder(parameters, limiter);
}

// The picture size is the stream's own: the announced one must agree with the headers, which
// must all decode, and stay within the bounds a partner may ask of us.
bool CVideoCodecTheora::SetUpDecoder(const rdhelper::BCommand& parameters, rdhelper::LogRepeatLimiter* limiter)
{
    const uint32_t width = parameters.GetParamU32(ParamWidth).value;
    const uint32_t height = parameters.GetParamU32(ParamHeight).value;
    // Checked before the library sees a header, so an oversized announcement costs no picture
    // memory. 1024 x 768 is still accepted, 1025 x 768 is not.
    if (width < 1 || width > kMaxDecodeWidth || height < 1 || height > kMaxDecodeHeight) {
        LogGarbage(limiter);
        return false;
    }
    // Set before the headers are read: GetVideoFormat gives the announced size even if the decoder
    // then fails to start.
    m_format.pixelFormat = RDC_YV12;
    m_format.width = width;
    m_format.height = height;
    m_format.bitsPerPixel = 12;
    m_format.planes = 3;

    theora_comment comment;
    theora_info info;
    theora_comment_init(&comment);
    theora_info_init(&info);
    bool headersRead = true;
    const uint8_t ids[] = {ParamHeaderIdentification, ParamHeaderComment, ParamHeaderTables};
    for (int i = 0; i < 3 && headersRead; ++i) {
        // The packet only points at these bytes, so the tuple has to stay in scope until the
        // header is decoded.
        const rdhelper::ByteArrayTuple bytes = parameters.GetParam(ids[i]);
        ogg_packet packet{};
        packet.packet = bytes.data.get();
        packet.bytes = long(bytes.length);
        // The library takes the identification header only from a packet marked as the beginning
        // of the stream.
        packet.b_o_s = i == 0 ? 1 : 0;
        packet.packetno = i + 1;
        headersRead = bytes.length > 0 && theora_decode_header(&info, &comment, &packet) == 0;
    }
    // The coded size is bounded as well because it can exceed the visible one: a 1000 x 700
    // picture is coded as 1008 x 704. Decode relies on 4:2:0, with chroma planes of half the width
    // and height.
    const bool agrees = headersRead && info.frame_width == width && info.frame_height == height &&
                        info.width <= kMaxDecodeWidth && info.height <= kMaxDecodeHeight &&
                        info.pixelformat == OC_PF_420;
    bool started = false;
    if (agrees) {
        started = theora_decode_init(m_state.get(), &info) == 0;
        m_stateMade = started;
    }
    // Reached on success and failure alike, and only after theora_decode_init has used the info.
    theora_comment_clear(&comment);
    theora_info_clear(&info);
    if (!started) {
        LogGarbage(limiter);
        return false;
    }
    return true;
}

CVideoCodecTheora::~CVideoCodecTheora()
{
    if (m_stateMade)
        theora_clear(m_state.get());
}

std::shared_ptr<CVideoFrame> CVideoCodecTheora::Process(const CVideoFrame& frame)
{
    if (!m_ready)
        return {};
    return m_mode == kEncoder ? Encode(frame) : Decode(frame);
}

std::shared_ptr<CVideoFrame> CVideoCodecTheora::Encode(const CVideoFrame& picture)
{
    const CVideoFrame* frame = &picture;
    // A picture that already fits is encoded from where it lies. Others go through m_staging,
    // which lives as long as the codec, so its converter and buffer serve all following pictures
    // of the same source format.
    if (picture.GetPixelFormat() != RDC_YV12 || picture.GetVideoFormat().scale != m_format.scale) {
        if (!m_staging->ConvertFrom(picture))
            return {};
        frame = m_staging.get();
    }
    // The library reads the planes by the stream's size: a smaller picture must not reach it.
    if (frame->GetWidth() != m_format.width || frame->GetHeight() != m_format.height || !frame->GetData() ||
        !frame->GetUPlane() || !frame->GetVPlane()) {
        RD_LOG(rdhelper::LogLevel::Error, L"theora encode in failed");
        return {};
    }
    yuv_buffer buffer{};
    buffer.y_width = int(frame->GetWidth());
    buffer.y_height = int(frame->GetHeight());
    buffer.y_stride = frame->GetStride();
    buffer.uv_width = int(frame->GetWidth() / 2);
    buffer.uv_height = int(frame->GetHeight() / 2);
    buffer.uv_stride = frame->GetChromaStride();
    buffer.y = const_cast<unsigned char*>(frame->GetData());
    buffer.u = const_cast<unsigned char*>(frame->GetUPlane());
    buffer.v = const_cast<unsigned char*>(frame->GetVPlane());
    if (theora_encode_YUVin(m_state.get(), &buffer) != 0) {
        RD_LOG(rdhelper::LogLevel::Error, L"theora encode in failed");
        return {};
    }
    ogg_packet packet{};
    // The 0 says that more pictures will follow; a result of 1 means that a packet came out. A
    // packet of 0 bytes passes too: in Theora it stands for an unchanged picture.
    if (theora_encode_packetout(m_state.get(), 0, &packet) != 1 || packet.bytes < 0) {
        RD_LOG(rdhelper::LogLevel::Error, L"theora encode out failed");
        return {};
    }
    return std::make_shared<CVideoFrame>(packet.packet, uint32_t(packet.bytes), theora_packet_iskeyframe(&packet) == 1);
}

std::shared_ptr<CVideoFrame> CVideoCodecTheora::Decode(const CVideoFrame& encoded)
{
    if (!encoded.GetData() || encoded.GetDataSize() == 0)
        return {};
    ogg_packet packet{};
    packet.packet = const_cast<unsigned char*>(encoded.GetData());
    packet.bytes = long(encoded.GetDataSize());
    if (theora_decode_packetin(m_state.get(), &packet) != 0)
        return {};
    yuv_buffer buffer{};
    if (theora_decode_YUVout(m_state.get(), &buffer) != 0)
        return {};
    // Every plane must hold the picture the frame will say it holds.
    const uint32_t width = m_format.width;
    const uint32_t height = m_format.height;
    // Larger planes are fine, since the decoder may report the coded size: for a picture 1000
    // wide, a luma width of 1008 and a chroma width of 504 pass. The casts to int are exact
    // because SetUpDecoder bounded the size.
    if (!buffer.y || !buffer.u || !buffer.v || buffer.y_width < int(width) || buffer.y_height < int(height) ||
        Magnitude(buffer.y_stride) < width || buffer.uv_width < int(width / 2) || buffer.uv_height < int(height / 2) ||
        Magnitude(buffer.uv_stride) < width / 2)
        return {};
    // A plane's rows lie a stride apart, and the decoder's stride is wider than the picture (it keeps
    // a border): the size is what the rows span, or readers that check it refuse every picture.
    const auto span = [](int stride, int rows, int width) {
        // The last row counts only its width: stride 704, 480 rows and width 640 give 704 * 479 +
        // 640 = 337,856 bytes, where 640 * 480 would be 307,200.
        return stride > 0 ? uint32_t(uint64_t(stride) * uint64_t(rows - 1) + uint64_t(width))
                          : uint32_t(rows * width);
    };
    return std::make_shared<CVideoFrame>(m_format, buffer.y, span(buffer.y_stride, buffer.y_height, buffer.y_width),
                                         buffer.y_stride, buffer.u, buffer.v,
                                         span(buffer.uv_stride, buffer.uv_height, buffer.uv_width), buffer.uv_stride,
                                         theora_packet_iskeyframe(&packet) == 1);
}

} // namespace rdmultimedia
