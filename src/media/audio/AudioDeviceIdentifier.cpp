#include "media/audio/AudioDeviceIdentifier.h"

namespace rdmultimedia {

const AudioDeviceIdentifier& AudioDeviceIdentifier::DefaultInputDevice()
{
    static const AudioDeviceIdentifier marker("DefaultInputDevice");
    return marker;
}

const AudioDeviceIdentifier& AudioDeviceIdentifier::DefaultOutputDevice()
{
    static const AudioDeviceIdentifier marker("DefaultOutputDevice");
    return marker;
}

const AudioDeviceIdentifier& AudioDeviceIdentifier::UnknownDevice()
{
    static const AudioDeviceIdentifier marker("UnknownDevice");
    return marker;
}

const AudioDeviceIdentifier& AudioDeviceIdentifier::InvalidDevice()
{
    static const AudioDeviceIdentifier marker("InvalidDevice");
    return marker;
}

const std::string& AudioDeviceIdentifier::Uid() const
{
    static const std::string none;
    return m_uid ? *m_uid : none;
}

bool AudioDeviceIdentifier::IsMarker() const
{
    return *this == DefaultInputDevice() || *this == DefaultOutputDevice() || *this == UnknownDevice() ||
           *this == InvalidDevice();
}

} // namespace rdmultimedia
