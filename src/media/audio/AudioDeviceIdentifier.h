// A sound device as the voice and remote-audio code name it: a device UID, or nothing. Four
// marker identifiers stand for what is not one device: the defaults of the two directions, no
// device chosen, and an output that could not be opened. Plain value; equal when both are empty
// or both hold the same text (exact, case-sensitive).
#pragma once

#include <optional>
#include <string>

namespace rdmultimedia {

class AudioDeviceIdentifier {
public:
    AudioDeviceIdentifier() = default;
    explicit AudioDeviceIdentifier(std::string uid) : m_uid(std::move(uid)) {}

    static const AudioDeviceIdentifier& DefaultInputDevice();
    static const AudioDeviceIdentifier& DefaultOutputDevice();
    static const AudioDeviceIdentifier& UnknownDevice();
    static const AudioDeviceIdentifier& InvalidDevice();

    bool Empty() const { return !m_uid.has_value(); }
    // The UID, or "" when empty.
    const std::string& Uid() const;
    const std::optional<std::string>& Value() const { return m_uid; }
    // One of the four markers.
    bool IsMarker() const;

    bool operator==(const AudioDeviceIdentifier& other) const = default;

private:
    std::optional<std::string> m_uid;
};

} // namespace rdmultimedia
