// The 1 kHz tone the voice cases play into a computer's microphone sink, and how a recording of an
// output is judged to carry it: 20 dB above the rest of the band.
#pragma once

#include "platform/audio/WavFile.h"
#include "support/PrivateSoundServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace rdtest::testtone {

constexpr uint32_t kRate = 16000;
constexpr double kTone = 1000;
constexpr double kToneAmplitude = 0.25;

// The tone's amplitude in a stretch of a recording, and the highest of the band's other
// frequencies there.
struct Heard {
    double tone = 0;
    double rest = 0;
    bool Tone() const { return tone > 0.01 && tone >= 10 * rest; } // 20 dB above the rest of the band
    std::string Text() const { return std::to_string(tone) + " against " + std::to_string(rest); }
};

// What `length` samples from `at` on carry; nothing where the recording is shorter.
inline Heard HeardIn(const std::vector<float>& samples, std::size_t at, std::size_t length)
{
    Heard heard;
    if (at + length > samples.size())
        return heard;
    heard.tone = ToneAmplitude(samples.data() + at, length, kTone, kRate);
    for (const double other : {250.0, 500.0, 1500.0, 2000.0, 3000.0, 5000.0})
        heard.rest = std::max(heard.rest, ToneAmplitude(samples.data() + at, length, other, kRate));
    return heard;
}

// Whether each of `tones` is heard in `length` samples from `at` on, 20 dB above the band's
// frequencies that lie apart from all of them: the judgement of voices mixed into one output.
inline bool AllHeardIn(const std::vector<float>& samples, std::size_t at, std::size_t length,
                       const std::vector<double>& tones)
{
    if (at + length > samples.size())
        return false;
    double rest = 0;
    for (const double other : {250.0, 700.0, 1500.0, 2000.0, 3000.0, 5000.0})
        rest = std::max(rest, ToneAmplitude(samples.data() + at, length, other, kRate));
    return std::all_of(tones.begin(), tones.end(), [&](double tone) {
        const double amplitude = ToneAmplitude(samples.data() + at, length, tone, kRate);
        return amplitude > 0.01 && amplitude >= 10 * rest;
    });
}

// One minute of a tone of `frequency`, for the sound server's player.
inline void WriteToneOf(const std::filesystem::path& file, double frequency)
{
    rdplatform::WavWriter writer;
    ASSERT_TRUE(writer.Create(file, kRate, 1)) << writer.Error();
    const std::vector<float> tone = Sine(frequency, kToneAmplitude, kRate * 60, kRate);
    writer.WriteFloat(tone.data(), tone.size());
    writer.Flush();
}

// One minute of the 1 kHz tone.
inline void WriteTone(const std::filesystem::path& file) { WriteToneOf(file, kTone); }

} // namespace rdtest::testtone
