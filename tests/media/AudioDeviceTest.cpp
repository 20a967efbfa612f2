// The device model over the test sound system and a user-defaults store of the test's own.
#include "media/AudioTestRig.h"
#include "media/audio/AudioDevice.h"
#include "platform/UserDefaults.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using rdmultimedia::AudioDevice;
using testing::ElementsAre;

// Builds device models over the rig's sound system and this fixture's defaults store, then checks
// their list, their selection and the change signals they send. Devices and stored choices are set
// up before a model that should pick them up is made, because the selection is expected right
// after creation. Later steps add, remove or re-route devices in the sound system and compare the
// models' state straight after the call, without waiting.
class AudioDeviceTest : public rdtest::AudioTestRig {
protected:
    // The scope picks the defaults key too, so input and output models share one store without
    // touching each other's choice. The model gets the address of `defaults`; the tests hold their
    // models as locals, which go before the fixture and its store do.
    std::shared_ptr<AudioDevice> Make(AudioDevice::Scope scope, bool listen = true)
    {
        AudioDevice::Options options;
        options.scope = scope;
        options.defaultsName =
            scope == AudioDevice::Scope::Input ? AudioDevice::kRecordingDefaultsKey : AudioDevice::kPlaybackDefaultsKey;
        options.listenToDevices = listen;
        options.system = system;
        options.defaults = &defaults;
        return AudioDevice::Create(options);
    }
    // Keeps the model's order, so an ElementsAre on the result checks positions as well as
    // contents.
    std::vector<std::string> Uids(const AudioDevice& model)
    {
        std::vector<std::string> uids;
        for (const auto& entry : model.devices())
            uids.push_back(entry.deviceUUID);
        return uids;
    }

    rdplatform::UserDefaults defaults;
    // Only a description: it is not attached until a test passes it to AddDevice.
    const rdplatform::AudioDevice usbMic{"usb-mic", "USB microphone", "Acme", rdplatform::AudioDirection::Input, false};
};

TEST_F(AudioDeviceTest, TheListStartsWithTheStandardDeviceOfItsDirection)
{
    const auto input = Make(AudioDevice::Scope::Input);
    // One attached microphone gives two entries, since the standard device is an entry of its own
    // ahead of the real ones.
    EXPECT_THAT(Uids(*input), ElementsAre("DefaultInputDevice", rdplatform::FakeAudioSystem::kInputUid));
    EXPECT_THAT(input->deviceNames(), ElementsAre(L"Standard microphone", L"Fake microphone"));
    EXPECT_EQ(input->selectedDeviceUUID(), "DefaultInputDevice");
    const auto output = Make(AudioDevice::Scope::Output);
    EXPECT_THAT(Uids(*output), ElementsAre("DefaultOutputDevice", rdplatform::FakeAudioSystem::kOutputUid));
}

TEST_F(AudioDeviceTest, TheStoredChoiceIsAppliedAndKeptUnderThePanesKey)
{
    system->AddDevice(usbMic);
    defaults.SetObject("MultiMedia\\RecordingDeviceMac", rdplatform::UserDefaultsValue(L"usb-mic"));
    const auto input = Make(AudioDevice::Scope::Input);
    EXPECT_EQ(input->selectedDeviceUUID(), "usb-mic");
    EXPECT_EQ(input->selectedDeviceName(), L"USB microphone");
    input->setSelectedDeviceUUID(rdplatform::FakeAudioSystem::kInputUid);
    EXPECT_EQ(input->selectedDeviceUUID(), rdplatform::FakeAudioSystem::kInputUid);
    // The setter writes through to the key the choice was read from, as a wide string.
    EXPECT_EQ(defaults.StringForKey("MultiMedia\\RecordingDeviceMac"), std::wstring(L"fake-input"));
    const auto output = Make(AudioDevice::Scope::Output);
    // Choosing by display name must end in the same state as choosing by UID.
    output->setSelectedDeviceName(L"Fake loudspeaker");
    EXPECT_EQ(output->selectedDeviceUUID(), rdplatform::FakeAudioSystem::kOutputUid);
}

TEST_F(AudioDeviceTest, AVanishedDeviceSelectsTheStandardInput)
{
    // The stored UID names a device that is not attached yet, so this first model falls back to
    // the standard input.
    defaults.SetObject("MultiMedia\\RecordingDeviceMac", rdplatform::UserDefaultsValue(L"usb-mic"));
    EXPECT_EQ(Make(AudioDevice::Scope::Input)->selectedDeviceUUID(), "DefaultInputDevice");

    system->AddDevice(usbMic);
    // The fallback above left the stored value alone: once the device is attached, a new model
    // finds "usb-mic" again.
    const auto input = Make(AudioDevice::Scope::Input);
    ASSERT_EQ(input->selectedDeviceUUID(), "usb-mic");
    std::vector<std::string> changes;
    // Connected after creation, so `changes` holds just what the removal causes.
    input->ConnectChanged([&](const std::string& what) { changes.push_back(what); });
    system->RemoveDevice("usb-mic");
    EXPECT_EQ(input->selectedDeviceUUID(), "DefaultInputDevice");
    EXPECT_THAT(Uids(*input), ElementsAre("DefaultInputDevice", rdplatform::FakeAudioSystem::kInputUid));
    // The list is announced before the selection, so the order of the two signals is part of the
    // check.
    EXPECT_THAT(changes, ElementsAre("devices", "selectedDeviceUUID"));
}

TEST_F(AudioDeviceTest, DevicesThatComeAreListedOnlyWhileTheModelListens)
{
    const auto listening = Make(AudioDevice::Scope::Input);
    const auto current = Make(AudioDevice::Scope::Input, false);
    system->AddDevice(usbMic);
    system->AddDevice({"spk2", "Second speaker", "-", rdplatform::AudioDirection::Output, false});
    // Standard, fake and USB microphone make 3; the second speaker is an output and does not count
    // in an input model.
    EXPECT_EQ(listening->devices().size(), 3u);
    EXPECT_EQ(current->devices().size(), 2u);
    current->setListenToDevices(true);
    // Removing an output leaves the inputs as they are, yet the list goes from 2 to 3: it has
    // caught up with the microphone it missed. The check does not tell whether the switch or this
    // event refreshed it.
    system->RemoveDevice("spk2");
    EXPECT_EQ(current->devices().size(), 3u);
}

TEST_F(AudioDeviceTest, ANewDefaultIsFollowedOnlyWhenTheStandardDeviceIsChosen)
{
    system->AddDevice(usbMic);
    const auto standard = Make(AudioDevice::Scope::Input);
    // The stored UID makes the output model start on a specific device instead of the standard
    // one.
    defaults.SetObject("MultiMedia\\PlayDeviceMac", rdplatform::UserDefaultsValue(L"fake-output"));
    const auto chosen = Make(AudioDevice::Scope::Output);
    std::vector<std::string> standardChanges, chosenChanges;
    standard->ConnectChanged([&](const std::string& what) { standardChanges.push_back(what); });
    chosen->ConnectChanged([&](const std::string& what) { chosenChanges.push_back(what); });
    system->SetDefault(rdplatform::AudioDirection::Input, "usb-mic");
    EXPECT_THAT(standardChanges, ElementsAre("devices", "selectedDeviceUUID"));
    // The standard entry keeps its place at the front, while its audioDeviceID names the real
    // device now behind it.
    EXPECT_EQ(standard->devices().front().audioDeviceID, "usb-mic");
    EXPECT_TRUE(chosenChanges.empty());
}

TEST_F(AudioDeviceTest, TheVolumeIsTheLouderChannelAndMuteIsTheModelsOwn)
{
    const auto output = Make(AudioDevice::Scope::Output);
    output->setSelectedDeviceChannels(0.3f, 0.6f);
    // Channels of 0.3 and 0.6 give max(0.3, 0.6) = 0.6, and both channels then read 0.6, so the
    // balance is not kept.
    EXPECT_FLOAT_EQ(output->selectedDeviceVolume(), 0.6f);
    EXPECT_FLOAT_EQ(output->selectedDeviceChannelOne(), 0.6f);
    EXPECT_FLOAT_EQ(output->selectedDeviceChannelTwo(), 0.6f);
    const auto input = Make(AudioDevice::Scope::Input);
    input->setVolumeMute(true);
    EXPECT_TRUE(input->selectedDeviceVolumeMute());
    // The level is handed to the model by this call; no sound is captured for it.
    input->inputLevelChanged(0.25f);
    EXPECT_FLOAT_EQ(input->selectedDeviceLevel(), 0.25f);
}

} // namespace
