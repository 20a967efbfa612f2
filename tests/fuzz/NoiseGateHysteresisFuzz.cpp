// Any samples and settings into the noise gate: sample rates, frame lengths, capture gains,
// thresholds, the automatic threshold and force-open switched between frames. The gate stays in
// one of its four states, its gain between 0 and 1, its thresholds and meter levels finite, and
// it forwards a frame only with the sender status it announced last being true.
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/pipeline/NoiseGateHysteresis.h"
#include "media/pipeline/PipeInterfaces.h"
#include "settings/UserSettingsKeys.h"
#include "core/Logging.h"
#include "FuzzInput.h"
#include "../support/QuietLogging.h"
#include "../support/TestUserSettings.h"

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

[[noreturn]] void Fail() { std::abort(); }

std::shared_ptr<rdtest::TestUserSettings>& Settings()
{
    static auto settings = std::make_shared<rdtest::TestUserSettings>();
    return settings;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    rdshared::UserSettingsInstance.Set(Settings());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace K = rdshared::UserSettingsKeys;
    // The log is off: its statistics lines are not even formatted.
    rdtest::KeepLogLevelFromFirstInput(rdhelper::LogLevel::Critical);
    rdfuzz::FuzzInput input(data, size);
    const auto& settings = Settings();
    const uint32_t rates[] = {8000, 16000, 44100, 48000, 500};
    const uint32_t rate = rates[input.Byte() % 5];
    settings->SetValue(K::MultiMedia_AudioAutoNoisegate, (input.Byte() & 1) != 0, true, rdhelper::ChangedByUser);
    settings->SetValue(K::MultiMedia_NoiseGateThresholdV3, int32_t(input.I16()), true, rdhelper::ChangedByUser);
    auto gate = std::make_shared<rdmultimedia::NoiseGateHysteresis>(rate);
    gate->ConnectSettings();

    bool announced = false;
    bool everAnnounced = false;
    auto port = std::make_shared<MultimediaPipeline::PipeInputPort>([&](const MultimediaPipeline::DataPtr& item) {
        if (item->GetKind() == MultimediaPipeline::DataKind::SenderStatus) {
            announced = static_cast<const MultimediaPipeline::ControlDataSenderStatus&>(*item).GetStatus();
            everAnnounced = true;
        } else if (everAnnounced && !announced) {
            Fail();
        }
    });
    gate->SetOutput(port);

    while (!input.Empty()) {
        const uint8_t op = input.Byte();
        switch (op % 4) {
        case 0:
            gate->SetForceOpen((op & 0x10) != 0);
            break;
        case 1:
            if (op & 0x10)
                settings->SetValue(K::MultiMedia_AudioAutoNoisegate, (op & 0x20) != 0, true, rdhelper::ChangedByUser);
            else
                settings->SetValue(K::MultiMedia_NoiseGateThresholdV3, int32_t(input.I16()), true,
                                   rdhelper::ChangedByUser);
            break;
        default: {
            const uint32_t count = uint32_t(input.Byte()) * 8;
            auto frame = std::make_shared<rdmultimedia::AudioFrameMonoPCMInt16>(rate, count);
            // Runs of one sample value, so that both loud and silent stretches are reachable.
            int16_t value = 0;
            for (uint32_t i = 0; i < count; ++i) {
                if (i % 64 == 0)
                    value = int16_t(input.I16());
                frame->SampleData()[i] = (op & 0x40) ? int16_t(value * ((i & 1) ? 1 : -1)) : value;
            }
            if (op & 0x20)
                frame->SetCaptureGain(float(input.Byte()) / 200.0f);
            gate->Process(frame);
            break;
        }
        }
        const int32_t state = gate->GetState();
        if (state < rdmultimedia::NoiseGateHysteresis::kOpen || state > rdmultimedia::NoiseGateHysteresis::kClosed)
            Fail();
        const float gain = gate->GetGain();
        if (!(gain >= 0.0f && gain <= 1.0f))
            Fail();
        if (!std::isfinite(gate->GetLowerThreshold()) || !std::isfinite(gate->GetUpperThreshold()) ||
            !std::isfinite(gate->GetThresholdMeterLevel()) || !std::isfinite(gate->GetInputMeterLevel()))
            Fail();
    }
    return 0;
}
