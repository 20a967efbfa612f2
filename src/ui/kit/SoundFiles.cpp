/*
 * Turns a sound type into a list of tones, the tones into float samples, and the samples into one
 * WAV file per type. Pattern holds the melodies and Samples does the synthesis; WriteSoundFiles
 * runs both for a fixed list of types. No state is kept between calls.
 */
#include "ui/kit/SoundFiles.h"

#include "platform/audio/WavFile.h"
#include "ui/kit/RDSounds.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <vector>

namespace rdgui {

namespace {

struct Tone {
    double frequency; // 0 is a pause
    double seconds;
};

// Each tone fades in and out over 5 ms, so that no step clicks.
std::vector<float> Samples(const std::vector<Tone>& tones)
{
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kFade = 0.005;
    constexpr double kLoudness = 0.4;
    std::vector<float> samples;
    for (const Tone& tone : tones) {
        // Cut to whole samples: 0.09 s at 22050 Hz is 1984.5, so 1984 are made. A pause runs
        // through the same loop and adds zeros, which keep its time.
        const auto count = std::size_t(tone.seconds * kSoundFileRate);
        for (std::size_t i = 0; i < count; ++i) {
            const double t = double(i) / kSoundFileRate;
            // The lowest of three values wins: 2.5 ms into a tone gives 0.5, the middle gives 1,
            // and the last 5 ms fall back toward 0.
            const double envelope = std::min({1.0, t / kFade, (tone.seconds - t) / kFade});
            const double value = tone.frequency == 0 ? 0 : std::sin(2 * kPi * tone.frequency * t);
            samples.push_back(float(kLoudness * envelope * value));
        }
    }
    return samples;
}

std::vector<Tone> Pattern(int localType)
{
    switch (localType) {
    case RDSounds::kIncomingInstantMessage:
        return {{880, 0.09}, {0, 0.04}, {1320, 0.12}};
    case RDSounds::kCall:
        return {{440, 0.35}, {0, 0.15}, {440, 0.35}, {0, 0.5}, {440, 0.35}, {0, 0.15}, {440, 0.35}};
    case RDSounds::kJoinMeetingRequest:
        return {{523, 0.12}, {659, 0.12}, {784, 0.2}};
    case RDSounds::kRemoteControlRequest:
        return {{660, 0.15}, {0, 0.05}, {990, 0.15}, {0, 0.2}, {660, 0.15}, {0, 0.05}, {990, 0.15}};
    // A type without a case gives no tones and so a file without samples: a type added to the list
    // in WriteSoundFiles needs its pattern here.
    default:
        return {};
    }
}

} // namespace

bool WriteSoundFiles(const std::filesystem::path& folder, std::string* why)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    for (const int type : {RDSounds::kIncomingInstantMessage, RDSounds::kCall, RDSounds::kJoinMeetingRequest,
                           RDSounds::kRemoteControlRequest}) {
        const std::vector<float> samples = Samples(Pattern(type));
        rdplatform::WavWriter writer;
        if (!writer.Create(folder / (*RDSounds::soundNameFromSoundType(type) + ".wav"), kSoundFileRate, 1)) {
            if (why)
                *why = writer.Error();
            return false;
        }
        writer.WriteFloat(samples.data(), samples.size());
        writer.Flush();
    }
    return true;
}

} // namespace rdgui
