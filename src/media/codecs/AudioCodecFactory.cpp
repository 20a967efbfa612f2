/*
 * Builds an audio codec either from local settings or from a description command. CreateAudioCodec
 * takes typed settings and hands the description pointer on to the codec's constructor.
 * CreateAudioCodecFromDescription goes the other way: it reads the codec type, runs the matching
 * check and constructs the codec only when the check returns an empty reason. Both report failure
 * by a log line and by leaving the result pointer as it was, so callers should pass in an empty
 * one.
 */
#include "media/codecs/AudioCodecFactory.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "media/codecs/CAudioCodecOpus.h"
#include "media/codecs/CAudioCodecSpeex.h"

#include <boost/format.hpp>

#include <algorithm>
#include <array>

namespace rdmultimedia {

namespace {

namespace P = AudioCodecParam;

constexpr std::array<uint32_t, 5> kOpusRates = {8000, 12000, 16000, 24000, 48000};
// Frames of 2.5 to 60 ms, packets of at most 120 ms (what an Opus packet can hold).
constexpr uint64_t kMinFrameTenthsOfMs = 25;
constexpr uint64_t kMaxFrameMs = 60;
constexpr uint64_t kMaxPacketMs = 120;
constexpr uint32_t kSpeexMaxFramesPerPacket = 10;
constexpr uint32_t kSpeexSampleRate = 16000;

// Joins the name and the value, as in "sample rate 44100"; a non-empty text is what marks a
// refusal.
std::wstring RefusalReason(const wchar_t* what, uint32_t value) { return (boost::wformat(L"%1% %2%") % what % value).str(); }

rdhelper::LogRepeatLimiter& CodecFactoryLimiter()
{
    static rdhelper::LogRepeatLimiter limiter([] { return std::wstring(L"AudioCodec"); });
    return limiter;
}

void LogCodecRefusal(rdhelper::LogRepeatLimiter& limiter, const wchar_t* line, const boost::wformat& message)
{
    // The level is tested first, so a line that would not be logged does not count against the
    // limiter. The fixed text is passed to the limiter instead of the formatted message, whose
    // values vary.
    if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Error && limiter.Admit(line, rdhelper::LogLevel::Error))
        rdhelper::Log(message, rdhelper::LogLevel::Error);
}

} // namespace

std::wstring CheckOpusDescription(const rdhelper::BCommand& description)
{
    // Relies on the Opus parameter ids from frame size to frames per packet being consecutive. A
    // value of any length other than 4 bytes counts as missing, and the reason then gives the id.
    for (uint8_t id = P::OpusFrameSize; id <= P::OpusFramesPerPacket; ++id) {
        if (description.GetParamU32(id).length != 4)
            return RefusalReason(L"missing parameter", id);
    }
    const uint32_t frameSize = description.GetParamU32(P::OpusFrameSize).value;
    const uint32_t channels = description.GetParamU32(P::OpusChannels).value;
    const uint32_t rate = description.GetParamU32(P::OpusSampleRate).value;
    const uint32_t framesPerPacket = description.GetParamU32(P::OpusFramesPerPacket).value;
    if (channels < 1 || channels > 2)
        return RefusalReason(L"channels", channels);
    if (std::find(kOpusRates.begin(), kOpusRates.end(), rate) == kOpusRates.end())
        return RefusalReason(L"sample rate", rate);
    // The frame size counts the samples of all channels together, so it must divide evenly among
    // them. The channel check above has already ruled out a division by 0.
    if (frameSize % channels != 0)
        return RefusalReason(L"frame size", frameSize);
    const uint64_t perChannel = frameSize / channels;
    // Durations are compared by multiplying with the rate, which avoids rounding. At 48000 Hz, 120
    // samples per channel are exactly 2.5 ms (1200000 on both sides) and pass, as do 2880 samples,
    // exactly 60 ms.
    if (perChannel * 10000 < kMinFrameTenthsOfMs * rate || perChannel * 1000 > kMaxFrameMs * rate)
        return RefusalReason(L"frame size", frameSize);
    // Six frames of 960 samples at 48000 Hz make exactly 120 ms and pass; seven are refused. The
    // frame size limit above keeps this 64-bit product from overflowing.
    if (framesPerPacket == 0 || uint64_t(framesPerPacket) * perChannel * 1000 > kMaxPacketMs * rate)
        return RefusalReason(L"frames per packet", framesPerPacket);
    return {};
}

std::wstring CheckSpeexDescription(const rdhelper::BCommand& description)
{
    // The decoder runs the wideband mode whatever the command says: it must say what it gets.
    const uint32_t bits = description.GetParamU32(P::SpeexBitsPerSample).value;
    const uint32_t channels = description.GetParamU32(P::SpeexChannels).value;
    const uint32_t rate = description.GetParamU32(P::SpeexSampleRate).value;
    const uint32_t framesPerPacket = description.GetParamU32(P::SpeexFramesPerPacket).value;
    if (bits != 16)
        return RefusalReason(L"bits per sample", bits);
    if (channels != 1)
        return RefusalReason(L"channels", channels);
    if (rate != kSpeexSampleRate)
        return RefusalReason(L"sample rate", rate);
    if (framesPerPacket < 1 || framesPerPacket > kSpeexMaxFramesPerPacket)
        return RefusalReason(L"frames per packet", framesPerPacket);
    return {};
}

void CreateAudioCodec(std::shared_ptr<IAudioCodec>& result, std::shared_ptr<rdhelper::BCommand>& description, int type,
                      const std::any& initData)
{
    if (type == int(AudioCodecType::Opus)) {
        // The pointer form of any_cast gives null on a type mismatch instead of throwing. The
        // match is exact: for Speex below, an unsigned count would not pass as int.
        const auto* init = std::any_cast<OpusInitData>(&initData);
        if (!init) {
            RD_LOG(rdhelper::LogLevel::Error, L"RA: Codec init failed, codec init parameters wrong");
            return;
        }
        result = std::make_shared<CAudioCodecOpus>(*init, description);
        return;
    }
    if (type == int(AudioCodecType::Speex)) {
        const auto* framesPerPacket = std::any_cast<int>(&initData);
        if (!framesPerPacket) {
            RD_LOG(rdhelper::LogLevel::Error, L"tried to init video codec with audio parameters");
            return;
        }
        result = std::make_shared<CAudioCodecSpeex>(*framesPerPacket, description);
        return;
    }
    RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"AudioCodec: Codec %1% not supported") % type);
}

void CreateAudioCodecFromDescription(std::shared_ptr<IAudioCodec>& result,
                                     const std::shared_ptr<rdhelper::BCommand>& description,
                                     rdhelper::LogRepeatLimiter* limiter)
{
    // Without a limiter of the caller's, refusals share one that lives as long as the process.
    rdhelper::LogRepeatLimiter& lines = limiter ? *limiter : CodecFactoryLimiter();
    // A null description reads as type 0 and must end in the refusal below, because the code after
    // it dereferences the pointer; no supported codec may therefore be numbered 0.
    const uint32_t type = description ? description->GetParamU32(P::CodecType).value : 0;
    if (type != AudioCodecType::Opus && type != AudioCodecType::Speex) {
        LogCodecRefusal(lines, L"AudioCodec: Codec not supported by this client version",
                   boost::wformat(L"AudioCodec: Codec %1% not supported by this client version") % type);
        return;
    }
    // Runs before construction, so the codec constructors below see only descriptions whose values
    // passed the check.
    const std::wstring reason =
        type == AudioCodecType::Opus ? CheckOpusDescription(*description) : CheckSpeexDescription(*description);
    if (!reason.empty()) {
        LogCodecRefusal(lines, L"AudioCodec: Codec description refused",
                   boost::wformat(L"AudioCodec: Codec %1% description refused: %2%") % type % reason);
        return;
    }
    if (type == AudioCodecType::Opus)
        result = std::make_shared<CAudioCodecOpus>(*description);
    else
        result = std::make_shared<CAudioCodecSpeex>(*description);
}

} // namespace rdmultimedia
