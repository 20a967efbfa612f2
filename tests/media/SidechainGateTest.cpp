#include "media/codecs/CSidechainGate.h"

#include "ScopedUserSettings.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using rdmultimedia::AudioFormat;
using rdmultimedia::CSidechainGate;
namespace K = rdshared::UserSettingsKeys;

const AudioFormat kGateMono48{48000, 16, 1, AudioFormat::kKindRemoteAudio};
const AudioFormat kGateStereo48{48000, 16, 2, AudioFormat::kKindRemoteAudio};

class SidechainGateTest : public testing::Test {
protected:
    // Runs `count` samples of a constant 10000 through the gate in blocks of 1200.
    std::vector<int16_t> Run(CSidechainGate& gate, uint32_t count)
    {
        std::vector<int16_t> all;
        while (count > 0) {
            const uint32_t n = std::min(count, 1200u);
            std::vector<int16_t> block(n, 10000);
            gate.Process(block.data(), n);
            all.insert(all.end(), block.begin(), block.end());
            count -= n;
        }
        return all;
    }

    rdtest::ScopedUserSettings settings;
};

TEST_F(SidechainGateTest, ABypassedGateNeverChangesASample)
{
    settings.Set(K::MultiMedia_RemoteAudioBypassGate, true);
    CSidechainGate gate(kGateMono48, 120);
    EXPECT_EQ(gate.GetState(), CSidechainGate::kBypassed);
    gate.SetSideChain(true);
    const auto out = Run(gate, 6000);
    EXPECT_EQ(out, std::vector<int16_t>(6000, 10000));
}

TEST_F(SidechainGateTest, ANegativeAttenuationSettingNeverRaisesASample)
{
    settings.Set(K::MultiMedia_RemoteAudioAttenuation, -90);
    CSidechainGate gate(kGateMono48, 120);
    EXPECT_EQ(gate.GetAttenuation(), 0.0f);
    gate.SetSideChain(true);
    for (const int16_t sample : Run(gate, 6000)) {
        ASSERT_LE(sample, 10000);
        ASSERT_GE(sample, 0);
    }
}

TEST_F(SidechainGateTest, AttackRampsDownLinearlyThenMutesWhileTheSideChainStaysActive)
{
    CSidechainGate gate(kGateMono48, 120);
    EXPECT_EQ(Run(gate, 1200), std::vector<int16_t>(1200, 10000));
    gate.SetSideChain(true);
    // N = 48 × 60 = 2880 samples of ramp after the first, which switches to closing at gain 1.
    const auto out = Run(gate, 6000);
    EXPECT_EQ(out[0], 10000);
    const float step = gate.GetAttenuation() / 2880.0f;
    EXPECT_NEAR(out[1], 10000 * (1 - step), 1.0);
    EXPECT_NEAR(out[1440], 10000 * (1 - 1440 * step), 2.0);
    EXPECT_LT(out[2880], 2);
    for (size_t i = 1; i < 2881; ++i)
        ASSERT_LE(out[i], out[i - 1]) << i;
    for (size_t i = 2881; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(gate.GetState(), CSidechainGate::kClosed);
    EXPECT_LT(gate.GetGain(), 1e-4f);
    EXPECT_EQ(Run(gate, 1200), std::vector<int16_t>(1200, 0));
}

TEST_F(SidechainGateTest, ReleaseRampsUpOverTheReleaseTimeAndAnActiveSideChainResumesTheAttack)
{
    CSidechainGate gate(kGateMono48, 120);
    gate.SetSideChain(true);
    Run(gate, 3600);
    ASSERT_EQ(gate.GetState(), CSidechainGate::kClosed);
    gate.SetSideChain(false);
    // M = 48 × 1000 = 48,000 samples.
    const auto half = Run(gate, 24000);
    EXPECT_EQ(gate.GetState(), CSidechainGate::kOpening);
    EXPECT_NEAR(half.back(), 5000, 20);
    for (size_t i = 1; i < half.size(); ++i)
        ASSERT_GE(half[i], half[i - 1]) << i;

    // Back to closing from the current gain, not from 1.
    gate.SetSideChain(true);
    const auto attack = Run(gate, 1200);
    EXPECT_EQ(gate.GetState(), CSidechainGate::kClosing);
    EXPECT_LE(attack.front(), half.back());
    EXPECT_LT(attack.back(), attack.front());

    gate.SetSideChain(false);
    Run(gate, 49200);
    EXPECT_EQ(gate.GetState(), CSidechainGate::kOpen);
    EXPECT_EQ(Run(gate, 1200), std::vector<int16_t>(1200, 10000));
}

TEST_F(SidechainGateTest, BlocksLongerThanTenFramesPassUntouched)
{
    struct Row {
        AudioFormat format;
        uint32_t longest;
    };
    for (const Row& row : {Row{kGateMono48, 1200}, Row{kGateStereo48, 2400}}) {
        CSidechainGate gate(row.format, 120);
        EXPECT_EQ(gate.GetMaxSamples(), row.longest);
        gate.SetSideChain(true);
        std::vector<int16_t> tooLong(row.longest + 1, 10000);
        gate.Process(tooLong.data(), uint32_t(tooLong.size()));
        EXPECT_EQ(tooLong, std::vector<int16_t>(row.longest + 1, 10000));
        EXPECT_EQ(gate.GetState(), CSidechainGate::kOpen);
        std::vector<int16_t> fits(row.longest, 10000);
        gate.Process(fits.data(), uint32_t(fits.size()));
        EXPECT_LT(fits.back(), 10000);
    }
}

TEST_F(SidechainGateTest, StereoCountsInterleavedSamplesSoTheTimesStay)
{
    CSidechainGate gate(kGateStereo48, 120);
    gate.SetSideChain(true);
    // 60 ms of stereo are 5760 interleaved samples.
    const auto out = Run(gate, 7200);
    EXPECT_GT(out[5000], 0);
    EXPECT_EQ(out[5762], 0);
}

} // namespace
