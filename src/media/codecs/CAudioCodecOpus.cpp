/*
 * Wraps one libopus encoder or decoder, depending on the constructor used. Both constructors set
 * the direction before calling Initialise, which creates the library object and derives the frame
 * rate; Process then checks the buffer sizes and passes on to Encode or Decode. A failed creation
 * is not thrown: the object exists, but GetStatus and Process give 0. Frame sizes in this class
 * count the samples of all channels together, while libopus counts them per channel, so calls to
 * it divide by the channel count.
 */
#include "media/codecs/CAudioCodecOpus.h"

#include "core/BCommand.h"
#include "core/Logging.h"

#include <opus.h>

#include <boost/format.hpp>

#include <algorithm>

namespace rdmultimedia {

namespace {

// Goes with the int16_t samples passed to libopus; the size checks in Process count two bytes per
// sample for the same reason.
constexpr uint32_t kOpusCodecBits = 16;

// A parameter counts as present only when its value is four bytes long, so a missing one is not
// mistaken for a zero.
bool HasOpusParam(const rdhelper::BCommand& command, uint8_t id) { return command.GetParamU32(id).length == 4; }

} // namespace

CAudioCodecOpus::CAudioCodecOpus(const OpusInitData& init, const std::shared_ptr<rdhelper::BCommand>& description)
    : m_Limiter([] { return std::wstring(L"CAudioCodecOpus"); })
{
    direction = kEncoder;
    // Has to be set before Initialise, which passes it to opus_encoder_create.
    m_Application = init.application == OpusInitData::kApplicationAudio ? OPUS_APPLICATION_AUDIO : OPUS_APPLICATION_VOIP;
    Initialise(init.frameSize, init.sampleRate, init.channels);
    // Must follow Initialise, which resets the bit rate to 8000 and sets the channel count and
    // frame rate that SetQuality works with.
    SetQuality(init.quality);
    m_FramesPerPacket = init.framesPerPacket;
    if (m_Application == OPUS_APPLICATION_VOIP && m_Encoder)
        opus_encoder_ctl(m_Encoder, OPUS_SET_INBAND_FEC(init.inbandFec ? 1 : 0));
    if (description) {
        description->SetParamU32(AudioCodecParam::CodecType, AudioCodecType::Opus);
        // Filled from the members, which Initialise sets even when the encoder cannot be created;
        // success is told by GetStatus, not by a filled command.
        description->SetParamU32(AudioCodecParam::OpusFrameSize, m_FrameSize);
        description->SetParamU32(AudioCodecParam::OpusChannels, m_Channels);
        description->SetParamU32(AudioCodecParam::OpusSampleRate, m_Format.sampleRate);
        description->SetParamU32(AudioCodecParam::OpusFramesPerPacket, m_FramesPerPacket);
    }
}

CAudioCodecOpus::CAudioCodecOpus(const rdhelper::BCommand& description)
    : m_Limiter([] { return std::wstring(L"CAudioCodecOpus"); })
{
    direction = kDecoder;
    // The parameter ids are consecutive, so the loop covers all of them. Returning early leaves
    // the decoder null and the frame size 0, and Decode then gives false.
    for (uint8_t id = AudioCodecParam::CodecType; id <= AudioCodecParam::OpusFramesPerPacket; ++id) {
        if (!HasOpusParam(description, id))
            return;
    }
    Initialise(description.GetParamU32(AudioCodecParam::OpusFrameSize).value,
               description.GetParamU32(AudioCodecParam::OpusSampleRate).value,
               description.GetParamU32(AudioCodecParam::OpusChannels).value);
    m_FramesPerPacket = description.GetParamU32(AudioCodecParam::OpusFramesPerPacket).value;
}

CAudioCodecOpus::~CAudioCodecOpus()
{
    if (m_Encoder)
        opus_encoder_destroy(m_Encoder);
    if (m_Decoder)
        opus_decoder_destroy(m_Decoder);
}

void CAudioCodecOpus::Initialise(uint32_t frameSize, uint32_t sampleRate, uint32_t channels)
{
    m_ErrorCount = 0;
    // Assumed until a step below fails; each failure path clears it again.
    m_Initialized = true;
    m_FrameSize = frameSize;
    m_Channels = channels;
    m_FramesPerSecond = 0;
    m_BitRate = kInitialBitRate;
    m_Format = AudioFormat{sampleRate, kOpusCodecBits, channels, AudioFormat::kKindDefault};
    int error = OPUS_OK;
    // libopus takes its rates and channel counts as int: anything beyond is refused as it would.
    const bool representable = sampleRate <= 48000 && channels <= 2;
    if (direction == kEncoder) {
        // When the values are out of range, `error` keeps OPUS_OK, so the test below has to look
        // at the null pointer as well.
        m_Encoder = representable ? opus_encoder_create(int32_t(sampleRate), int(channels), m_Application, &error) : nullptr;
        if (error != OPUS_OK || !m_Encoder) {
            if (m_Encoder)
                opus_encoder_destroy(m_Encoder);
            m_Encoder = nullptr;
            m_Initialized = false;
            return;
        }
        opus_encoder_ctl(m_Encoder, OPUS_SET_BITRATE(int32_t(kInitialBitRate)));
    } else {
        m_Decoder = representable ? opus_decoder_create(int32_t(sampleRate), int(channels), &error) : nullptr;
        if (error != OPUS_OK || !m_Decoder) {
            if (m_Decoder)
                opus_decoder_destroy(m_Decoder);
            m_Decoder = nullptr;
            m_Initialized = false;
            return;
        }
    }
    // A frame size of 0 would divide by zero, so the codec is marked unusable instead. Otherwise
    // 320 samples at 16 kHz mono give 50 frames per second, and 240 at 48 kHz stereo give 400. The
    // product is taken in 64 bits so that it cannot wrap.
    if (m_FrameSize == 0)
        m_Initialized = false;
    else
        m_FramesPerSecond = uint32_t(uint64_t(channels) * sampleRate / m_FrameSize);
}

int CAudioCodecOpus::SetQuality(uint32_t bitRate)
{
    // The limits grow with the channels: mono allows 8000 to 130000 bit/s, stereo 16000 to 260000.
    // A rate below is raised with a warning, one above is lowered without a line.
    const uint64_t low = uint64_t(m_Channels) * kMinBitRatePerChannel;
    const uint64_t high = uint64_t(m_Channels) * kMaxBitRatePerChannel;
    uint64_t rate = bitRate;
    if (rate < low) {
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"RA: Set opus codec quality to %1% which is not supported (using %2% per channel)") % bitRate %
                   kMinBitRatePerChannel);
        rate = low;
    } else if (rate > high) {
        rate = high;
    }
    // With no frame rate the codec was not set up, and m_BitRate stays as Initialise left it.
    if (m_FramesPerSecond == 0)
        return 0;
    m_BitRate = uint32_t(rate);
    if (m_Initialized && m_Encoder)
        opus_encoder_ctl(m_Encoder, OPUS_SET_BITRATE(int32_t(m_BitRate)));
    return 0;
}

int CAudioCodecOpus::Process(const void* input, void* output, int inputBytes, unsigned outputCapacityBytes, bool flag)
{
    if (direction == kEncoder) {
        // The encoder reads a whole frame: a shorter input would be read past its end.
        if (inputBytes < 0 || uint64_t(inputBytes) < uint64_t(m_FrameSize) * 2)
            return 0;
        // An encoder whose creation failed has no packet size: its encode fails and is counted.
        if (m_FramesPerSecond == 0)
            return Encode(static_cast<const int16_t*>(input), static_cast<uint8_t*>(output));
        // The average packet at the target rate: 24000 bit/s at 50 frames per second is 480 bits,
        // or 60 bytes. The zero test above protects this division.
        const uint32_t required = (m_BitRate / m_FramesPerSecond) / 8;
        if (outputCapacityBytes < required) {
            RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"RA: Buffer for encoding data to small (%1%)") % outputCapacityBytes);
            return 0;
        }
        return Encode(static_cast<const int16_t*>(input), static_cast<uint8_t*>(output));
    }
    if (direction == kDecoder) {
        if (uint64_t(outputCapacityBytes) < uint64_t(m_FrameSize) * 2) {
            if (m_Limiter.Admit(L"RA: Buffer for decoding data to small", rdhelper::LogLevel::Error))
                RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"RA: Buffer for decoding data to small (%1%)") % outputCapacityBytes);
            return 0;
        }
        // The flag asks libopus to rebuild a frame from the error correction data in the packet;
        // the encoder ignores it.
        return Decode(static_cast<int16_t*>(output), static_cast<const uint8_t*>(input), inputBytes, flag) ? 1 : 0;
    }
    RD_LOG(rdhelper::LogLevel::Error, L"RA: Try to process audio buffer with not initialiced buffer");
    return 0;
}

// `format` needs exactly two placeholders, the failure count and then the library's result.
void CAudioCodecOpus::CountFailure(const wchar_t* format, int result)
{
    // One line in kErrorLogInterval, and those through the limiter: a partner's packets decide
    // how often decoding fails.
    if (m_ErrorCount % kErrorLogInterval == 0 && m_Limiter.Admit(format, rdhelper::LogLevel::Error))
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(format) % m_ErrorCount % result);
    // Counted even when no line is written. The count goes up after the test, so the first failure
    // is number 0 and is offered to the limiter at once, the next at 200.
    ++m_ErrorCount;
}

int CAudioCodecOpus::Encode(const int16_t* pcm, uint8_t* output)
{
    int n = 0;
    if (m_Encoder && m_Channels != 0) {
        // The last argument limits the packet to m_FrameSize bytes, whatever room the caller has;
        // the output must hold that many. AudioEncoderProcessor offers 76 bytes per sample, which
        // covers it.
        n = opus_encode(m_Encoder, pcm, int(m_FrameSize / m_Channels), output, int32_t(m_FrameSize));
        if (n > 0)
            return n;
    }
    CountFailure(L"RA: CAudioCodecOpus error (%1%) on encoding buffer, encoder returned %2%", n);
    return 0;
}

bool CAudioCodecOpus::Decode(int16_t* pcm, const uint8_t* data, int length, bool fec)
{
    if (!m_Decoder || m_Channels == 0)
        return false;
    // Null data makes libopus conceal a lost packet, and the length must then be 0. A negative
    // length is turned into an error here, so it is counted like one from the library.
    const int n = length < 0 ? OPUS_BAD_ARG
                             : opus_decode(m_Decoder, data, data ? int32_t(length) : 0, pcm, int(m_FrameSize / m_Channels),
                                           fec ? 1 : 0);
    if (n > 0) {
        // A packet shorter than the frame leaves the rest silent: every sample of the frame is
        // written when the decode succeeds.
        const uint32_t written = std::min(uint32_t(n) * m_Channels, m_FrameSize);
        // If a mono frame of 320 samples gets a packet of 160, samples 160 to 319 are cleared.
        std::fill(pcm + written, pcm + m_FrameSize, int16_t(0));
        return true;
    }
    CountFailure(L"RA: CAudioCodecOpus error (%1%) on decoding buffer, decoder returned %2%", n);
    return false;
}

bool CAudioCodecOpus::IsSameConfiguration(const std::shared_ptr<rdhelper::BCommand>& description)
{
    if (!description)
        return false;
    // Presence is checked before the values are compared, so an incomplete description never
    // counts as the same.
    for (uint8_t id = AudioCodecParam::CodecType; id <= AudioCodecParam::OpusFramesPerPacket; ++id) {
        if (!HasOpusParam(*description, id))
            return false;
    }
    return description->GetParamU32(AudioCodecParam::OpusChannels).value == m_Channels &&
           description->GetParamU32(AudioCodecParam::OpusFrameSize).value == m_FrameSize &&
           description->GetParamU32(AudioCodecParam::OpusSampleRate).value == m_Format.sampleRate &&
           description->GetParamU32(AudioCodecParam::OpusFramesPerPacket).value == m_FramesPerPacket;
}

bool CAudioCodecOpus::IsInbandFecEnabled()
{
    if (m_Application != OPUS_APPLICATION_VOIP || !m_Encoder)
        return false;
    // Asks the encoder itself, so the answer is the setting in force and not the one requested at
    // creation.
    opus_int32 enabled = 0;
    opus_encoder_ctl(m_Encoder, OPUS_GET_INBAND_FEC(&enabled));
    return enabled == 1;
}

void CAudioCodecOpus::SetPacketLossPercentage(int percent)
{
    // libopus takes 0 to 100 and refuses other values; its result is not looked at, so the earlier
    // percentage then stays.
    if (m_Application == OPUS_APPLICATION_VOIP && m_Encoder)
        opus_encoder_ctl(m_Encoder, OPUS_SET_PACKET_LOSS_PERC(percent));
}

} // namespace rdmultimedia
