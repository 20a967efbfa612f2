/*
 * Moves all samples waiting in one PCM buffer into another, changing the sample rate on the way
 * when the two differ. Convert reads the input into a work array, then either writes that array
 * straight on or lets Resample fill a second one that goes to the output. The arrays and the one
 * resampler state are reused from call to call. Counts cover all channels together, except in the
 * calls to SpeexDSP, which counts per channel.
 */
#include "media/codecs/CSamplerateConverterSpeex.h"

#include "core/Logging.h"
#include "media/audio/CPCMAudioData.h"

#include <speex/speex_resampler.h>

#include <boost/format.hpp>

namespace rdmultimedia {

CSamplerateConverterSpeex::CSamplerateConverterSpeex(int32_t outputRate, uint32_t channels)
    : m_Channels(channels), m_OutputRate(outputRate)
{
    Grow(kInitialCapacity);
}

CSamplerateConverterSpeex::~CSamplerateConverterSpeex()
{
    if (m_State)
        speex_resampler_destroy(m_State);
}

void CSamplerateConverterSpeex::GetRates(uint32_t& inputRate, uint32_t& outputRate) const
{
    inputRate = outputRate = 0;
    if (m_State)
        speex_resampler_get_rate(m_State, &inputRate, &outputRate);
}

void CSamplerateConverterSpeex::Grow(uint32_t samples)
{
    if (m_Capacity >= samples)
        return;
    // The old contents are dropped, not copied, so this has to run before the input is read into
    // the array.
    m_InputSamples.reset(new int16_t[samples]);
    m_Capacity = samples;
    GrowOutput(samples);
}

void CSamplerateConverterSpeex::GrowOutput(uint32_t samples)
{
    if (m_OutputCapacity >= samples)
        return;
    m_OutputSamples.reset(new int16_t[samples]);
    m_OutputCapacity = samples;
}

int CSamplerateConverterSpeex::Convert(CPCMAudioData& input, CPCMAudioData& output)
{
    const uint32_t available = input.GetAvailable();
    Grow(available);
    const uint32_t count = input.Read(m_InputSamples.get(), available);

    const uint32_t inputRate = input.GetSampleRate();
    if (inputRate != uint32_t(m_OutputRate)) {
        if (m_Channels != 0 && inputRate != 0 && m_OutputRate > 0) {
            // Upsampling yields more samples than came in: the work array takes all of them, and
            // the output ring must be able to.
            const uint64_t frames = count / m_Channels;
            // Rounded up to whole frames: 882 stereo samples at 44100 Hz are 441 frames, which
            // make 480 frames or 960 samples at 48000 Hz. The product needs 64 bits, as 100000
            // frames times 48000 already overflow 32.
            const uint64_t needed = (frames * uint64_t(m_OutputRate) + inputRate - 1) / inputRate * m_Channels;
            if (needed > output.GetCapacity()) {
                RD_LOG(rdhelper::LogLevel::Error, std::wstring(L"RA: Resampling failed because buffer to small"));
                return 0;
            }
            GrowOutput(uint32_t(needed));
        }
        const uint32_t produced = Resample(count, inputRate);
        output.Write(m_OutputSamples.get(), produced);
        return int(produced);
    }
    // The output ring refuses a block larger than itself; saying so beats claiming the samples
    // were handed on.
    if (output.GetCapacity() >= count) {
        output.Write(m_InputSamples.get(), count);
        return int(count);
    }
    RD_LOG(rdhelper::LogLevel::Error, std::wstring(L"RA: Resampling failed because buffer to small"));
    return 0;
}

uint32_t CSamplerateConverterSpeex::Resample(uint32_t count, uint32_t inputRate)
{
    // SpeexDSP has no state for no channels or a rate of 0.
    if (m_Channels == 0 || inputRate == 0 || m_OutputRate <= 0)
        return 0;
    // A rate change retunes the existing state instead of replacing it, so the filter's memory of
    // earlier sound carries over.
    if (m_State) {
        spx_uint32_t currentIn = 0;
        spx_uint32_t currentOut = 0;
        speex_resampler_get_rate(m_State, &currentIn, &currentOut);
        if (currentIn != inputRate || currentOut != uint32_t(m_OutputRate)) {
            const int result = speex_resampler_set_rate(m_State, inputRate, uint32_t(m_OutputRate));
            if (result != 0)
                RD_LOG(rdhelper::LogLevel::Error,
                       boost::wformat(L"RA: Change sample rate of resampler failed with error %1%") % result);
        }
    } else {
        // The state is made for the first block whose rate differs from the output rate; blocks of
        // equal rate never get here.
        int error = 0;
        m_State = speex_resampler_init(m_Channels, inputRate, uint32_t(m_OutputRate), kQuality, &error);
        if (error != 0)
            RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"RA: Unable to init resampler %1%") % error);
    }
    if (!m_State)
        return 0;
    // SpeexDSP takes these as frames offered and room available and overwrites them with frames
    // consumed and written; with 2 channels, an `out` of 480 returns 960 samples.
    spx_uint32_t in = count / m_Channels;
    spx_uint32_t out = m_OutputCapacity / m_Channels;
    speex_resampler_process_interleaved_int(m_State, m_InputSamples.get(), &in, m_OutputSamples.get(), &out);
    return m_Channels * out;
}

} // namespace rdmultimedia
