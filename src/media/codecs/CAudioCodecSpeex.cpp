/*
 * Wraps one wideband Speex encoder or decoder and carries several Speex frames in each packet. The
 * encoder takes its tuning from the user settings and writes it into a new description command; a
 * decoder is built from such a command, which tells it how many frames a packet holds. Both
 * constructors ask the library for its frame size and then work out the PCM size of a packet. The
 * Speex state and the bit buffer live on between calls, so packets have to come in order and calls
 * must not overlap.
 */
#include "media/codecs/CAudioCodecSpeex.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <speex/speex.h>

#include <boost/format.hpp>

#include <algorithm>
#include <climits>

namespace rdmultimedia {

namespace {

namespace K = rdshared::UserSettingsKeys;
namespace P = AudioCodecParam;

// The encoder's format. It belongs to speex_wb_mode, which works on 16 kHz mono, so the rate and
// the mode can only change together.
constexpr uint32_t kSpeexCodecRate = 16000;
constexpr uint32_t kSpeexCodecBits = 16;
constexpr uint32_t kSpeexCodecChannels = 1;
constexpr uint16_t kSpeexStreamMarker = 1;

// The registered default stands in while no user settings exist (tools, early start-up).
int32_t ReadSpeexSetting(const std::shared_ptr<rdshared::UserSettings>& settings, const wchar_t* key, int32_t fallback)
{
    return settings ? settings->GetInt(key) : fallback;
}

// Undoes the cast the encoder makes when it stores a signed value: -1 travels as 4294967295 and is
// read as -1 again.
int32_t ReadSpeexParam(const rdhelper::BCommand& command, uint8_t id) { return int32_t(command.GetParamU32(id).value); }

} // namespace

CAudioCodecSpeex::CAudioCodecSpeex(int framesPerPacket, std::shared_ptr<rdhelper::BCommand>& description)
    : m_Bits(std::make_unique<SpeexBits>())
{
    direction = kEncoder;
    variant = 1;
    // Replaces whatever command the caller's pointer held, unlike the Opus encoder, which fills a
    // command only if it is given one.
    description = std::make_shared<rdhelper::BCommand>(kDescriptionType, rdhelper::StreamSelector{rdhelper::BCommand::ClassSession});
    description->SetParamU16(rdhelper::BCommand::ParamStreamMarker, kSpeexStreamMarker);
    m_Format = AudioFormat{kSpeexCodecRate, kSpeexCodecBits, kSpeexCodecChannels, AudioFormat::kKindDefault};

    const auto settings = rdshared::UserSettingsInstance.Get();
    m_BitRateSetting = ReadSpeexSetting(settings, K::MultiMedia_AudioSpxBitrate, 2048);
    m_Vbr = ReadSpeexSetting(settings, K::MultiMedia_AudioSpxVbr, 1);
    m_Complexity = ReadSpeexSetting(settings, K::MultiMedia_AudioSpxCmplx, 4);
    m_Quality = ReadSpeexSetting(settings, K::MultiMedia_AudioSpxQual, 5);
    m_Vad = ReadSpeexSetting(settings, K::MultiMedia_AudioSpxVad, 1);
    m_Dtx = ReadSpeexSetting(settings, K::MultiMedia_AudioSpxDtx, 1);
    // Only 0 selects the setting; any other number is taken as it is, and Encode gives 0 when it
    // is negative.
    m_FramesPerPacket = framesPerPacket != 0 ? framesPerPacket : ReadSpeexSetting(settings, K::MultiMedia_AudioSpxFpp, 4);
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"CAudCodecSpeex:: fpp is %1% ") % m_FramesPerPacket);

    speex_bits_init(m_Bits.get());
    m_State = speex_encoder_init(&speex_wb_mode);
    speex_encoder_ctl(m_State, SPEEX_SET_COMPLEXITY, &m_Complexity);
    if (m_Vbr != 0) {
        // The library reads each value through an untyped pointer, so the variable must have the
        // type the request expects: a float for the variable bit rate quality, an int for the
        // plain one.
        float quality = float(m_Quality);
        speex_encoder_ctl(m_State, SPEEX_SET_VBR_QUALITY, &quality);
        speex_encoder_ctl(m_State, SPEEX_SET_VBR, &m_Vbr);
    } else {
        speex_encoder_ctl(m_State, SPEEX_SET_QUALITY, &m_Quality);
    }
    // The library wants bits per second, so a setting of 2048 becomes 16384. Multiplying as
    // unsigned avoids signed overflow; the description carries the setting without the factor.
    int32_t bitRate = int32_t(uint32_t(m_BitRateSetting) * 8u);
    speex_encoder_ctl(m_State, SPEEX_SET_BITRATE, &bitRate);
    speex_encoder_ctl(m_State, SPEEX_SET_VAD, &m_Vad);
    speex_encoder_ctl(m_State, SPEEX_SET_DTX, &m_Dtx);
    // Must come before ComputePcmBytesPerPacket, which multiplies by it. A wideband frame has 320
    // samples, or 20 ms.
    speex_encoder_ctl(m_State, SPEEX_GET_FRAME_SIZE, &m_FrameSize);
    ComputePcmBytesPerPacket();

    // Apart from the codec type, the decoder's constructor and IsSameConfiguration read these same
    // parameters, so one added here belongs in both.
    description->SetParamU32(P::CodecType, AudioCodecType::Speex);
    description->SetParamU32(P::SpeexBitsPerSample, m_Format.bitsPerSample);
    description->SetParamU32(P::SpeexChannels, m_Format.channels);
    description->SetParamU32(P::SpeexSampleRate, m_Format.sampleRate);
    description->SetParamU32(P::SpeexBitRate, uint32_t(m_BitRateSetting));
    description->SetParamU32(P::SpeexVbr, uint32_t(m_Vbr));
    description->SetParamU32(P::SpeexComplexity, uint32_t(m_Complexity));
    description->SetParamU32(P::SpeexQuality, uint32_t(m_Quality));
    description->SetParamU32(P::SpeexVad, uint32_t(m_Vad));
    description->SetParamU32(P::SpeexDtx, uint32_t(m_Dtx));
    description->SetParamU32(P::SpeexFramesPerPacket, uint32_t(m_FramesPerPacket));
}

CAudioCodecSpeex::CAudioCodecSpeex(const rdhelper::BCommand& description) : m_Bits(std::make_unique<SpeexBits>())
{
    direction = kDecoder;
    variant = 1;
    // These figures are the sender's and do not choose the Speex mode: the decoder below is
    // wideband whatever they say.
    m_Format = AudioFormat{description.GetParamU32(P::SpeexSampleRate).value, description.GetParamU32(P::SpeexBitsPerSample).value,
                           description.GetParamU32(P::SpeexChannels).value, AudioFormat::kKindDefault};
    m_BitRateSetting = ReadSpeexParam(description, P::SpeexBitRate);
    m_Complexity = ReadSpeexParam(description, P::SpeexComplexity);
    m_Quality = ReadSpeexParam(description, P::SpeexQuality);
    m_Vbr = ReadSpeexParam(description, P::SpeexVbr);
    m_Vad = ReadSpeexParam(description, P::SpeexVad);
    m_Dtx = ReadSpeexParam(description, P::SpeexDtx);
    m_FramesPerPacket = ReadSpeexParam(description, P::SpeexFramesPerPacket);

    speex_bits_init(m_Bits.get());
    m_State = speex_decoder_init(&speex_wb_mode);
    speex_decoder_ctl(m_State, SPEEX_SET_QUALITY, &m_Quality);
    speex_decoder_ctl(m_State, SPEEX_SET_VAD, &m_Vad);
    speex_decoder_ctl(m_State, SPEEX_SET_DTX, &m_Dtx);
    // Perceptual enhancement is a local choice of the decoder and is not part of the description.
    int enhance = 1;
    speex_decoder_ctl(m_State, SPEEX_SET_ENH, &enhance);
    speex_decoder_ctl(m_State, SPEEX_GET_FRAME_SIZE, &m_FrameSize);
    ComputePcmBytesPerPacket();
}

CAudioCodecSpeex::~CAudioCodecSpeex()
{
    // Frees the buffer inside the bits structure, so it has to run before the unique_ptr releases
    // the structure itself. The direction picks the matching destroy call and must therefore not
    // change after construction.
    speex_bits_destroy(m_Bits.get());
    if (direction == kDecoder)
        speex_decoder_destroy(m_State);
    else
        speex_encoder_destroy(m_State);
}

void CAudioCodecSpeex::ComputePcmBytesPerPacket()
{
    // A partner's values: computed wide, and a packet that no int can count counts as none.
    const int64_t bytes = int64_t(m_FramesPerPacket) * m_FrameSize * int64_t(m_Format.channels) * (m_Format.bitsPerSample / 8);
    // Four frames of 320 mono 16-bit samples give 4 × 320 × 1 × 2 = 2560 bytes. A negative frame
    // count also ends as 0.
    pcmBytesPerPacket = bytes >= 0 && bytes <= INT32_MAX ? int32_t(bytes) : 0;
}

int CAudioCodecSpeex::GetStatus()
{
    // The status of a decoder is the voice activity it reports, not whether it was set up, as it
    // is for Opus.
    if (direction != kDecoder)
        return 0;
    int activity = 0;
    speex_decoder_ctl(m_State, SPEEX_GET_ACTIVITY, &activity);
    return activity;
}

int CAudioCodecSpeex::Process(const void* input, void* output, int inputBytes, unsigned outputCapacityBytes, bool flag)
{
    // The flag means "lost" here, while Opus takes it as a request for error correction data. An
    // encoder does not use it.
    if (direction == kDecoder)
        return Decode(input, static_cast<int16_t*>(output), inputBytes, outputCapacityBytes, flag);
    if (direction == kEncoder)
        return Encode(input, output, inputBytes, outputCapacityBytes);
    return 0;
}

int CAudioCodecSpeex::Decode(const void* input, int16_t* output, int inputBytes, unsigned outputCapacityBytes, bool lost)
{
    // From here on a null input stands for a lost packet, so the bytes of one flagged as lost are
    // never read.
    if (lost || inputBytes <= 0)
        input = nullptr;
    // A refused size is a failure (the library's results: 0 decoded, negative not), so the
    // caller does not take the unwritten frame for sound.
    if (m_FramesPerPacket < 0 || uint64_t(m_FrameSize) * uint64_t(m_FramesPerPacket) * 2 > outputCapacityBytes)
        return -1;
    // Loads the whole packet in place of the previous one; the loop then takes its frames from the
    // bit buffer in turn.
    if (input)
        speex_bits_read_from(m_Bits.get(), static_cast<const char*>(input), inputBytes);
    // The packet fails with its first failed frame: that frame and those after it are not
    // written, and the caller conceals or silences them.
    int result = 0;
    // Frame i starts at sample i × 320, so the last of four fills samples 960 to 1279. With null
    // bits Speex makes up each frame from the sound before it.
    for (int32_t i = 0; i < m_FramesPerPacket && result >= 0; ++i)
        result = speex_decode_int(m_State, input ? m_Bits.get() : nullptr, output + size_t(i) * size_t(m_FrameSize));
    return result;
}

int CAudioCodecSpeex::Encode(const void* input, void* output, int inputBytes, unsigned outputCapacityBytes)
{
    // The frames are read whole: a shorter input would be read past its end.
    if (m_FramesPerPacket <= 0 || uint64_t(m_FrameSize) * uint64_t(m_FramesPerPacket) * 2 > uint64_t(std::max(inputBytes, 0)))
        return 0;
    // Without the reset the new frames would be added behind those of the previous packet.
    speex_bits_reset(m_Bits.get());
    // The library reads the samples only; its interface lacks the const.
    auto* samples = const_cast<int16_t*>(static_cast<const int16_t*>(input));
    // All frames go into the same bit buffer and leave as one packet; four of them read 2560 input
    // bytes, which the check above has made sure of.
    for (int32_t i = 0; i < m_FramesPerPacket; ++i)
        speex_encode_int(m_State, samples + size_t(i) * size_t(m_FrameSize), m_Bits.get());
    // Gives the number of bytes written. The room is capped because the library takes it as int.
    return speex_bits_write(m_Bits.get(), static_cast<char*>(output), int(std::min<unsigned>(outputCapacityBytes, INT_MAX)));
}

bool CAudioCodecSpeex::IsSameConfiguration(const std::shared_ptr<rdhelper::BCommand>& description)
{
    if (!description)
        return false;
    const rdhelper::BCommand& c = *description;
    // Both sides are compared as the description carries them, so the bit rate is the setting and
    // not the value times 8 given to the library.
    return c.GetParamU32(P::SpeexBitsPerSample).value == m_Format.bitsPerSample &&
           c.GetParamU32(P::SpeexChannels).value == m_Format.channels &&
           c.GetParamU32(P::SpeexSampleRate).value == m_Format.sampleRate && ReadSpeexParam(c, P::SpeexBitRate) == m_BitRateSetting &&
           ReadSpeexParam(c, P::SpeexComplexity) == m_Complexity && ReadSpeexParam(c, P::SpeexQuality) == m_Quality &&
           ReadSpeexParam(c, P::SpeexVbr) == m_Vbr && ReadSpeexParam(c, P::SpeexVad) == m_Vad && ReadSpeexParam(c, P::SpeexDtx) == m_Dtx &&
           ReadSpeexParam(c, P::SpeexFramesPerPacket) == m_FramesPerPacket;
}

} // namespace rdmultimedia
