// The commands of remote audio: the init command (74) on the sender's control stream, the data
// commands (73) on its data stream and the stream-management commands around them. The sender
// builds them here; the receiver reads them with the same names (the player checks the description).
#pragma once

#include "core/ParticipantIdentifier.h"

#include <cstdint>
#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdmultimedia {

class CEncodedAudioData;

namespace RemoteAudioCommands {

inline constexpr uint8_t kTypeData = 73;
inline constexpr uint8_t kTypeInit = 74;
// Stream management, class 6.
inline constexpr uint8_t kTypeRegisterStream = 1;
inline constexpr uint8_t kTypeRemoveStream = 2;
inline constexpr uint8_t kTypeSubscribe = 3;

inline constexpr uint32_t kStreamTypeData = 11;
inline constexpr uint32_t kStreamTypeControl = 12;

// Init command: the codec description.
inline constexpr uint8_t kParamCodecType = 1;
inline constexpr uint8_t kParamFrameSize = 2;
inline constexpr uint8_t kParamChannels = 3;
inline constexpr uint8_t kParamSampleRate = 4;
inline constexpr uint8_t kParamFramesPerPacket = 5;
// Data command.
inline constexpr uint8_t kParamPacketId = 1;
inline constexpr uint8_t kParamPayload = 2;
inline constexpr uint8_t kParamTimeStamp = 3;
// Stream management.
inline constexpr uint8_t kParamStreamId = 3;
inline constexpr uint8_t kParamZero = 4;
inline constexpr uint8_t kParamSubscribe = 100;
// Registration answer.
inline constexpr uint8_t kParamAnswerParticipant = 1;
inline constexpr uint8_t kParamAnswerStreamId = 3;
inline constexpr uint8_t kParamAnswerError = 4;

inline constexpr uint32_t kCodecOpus = 6;
inline constexpr uint32_t kSampleRate = 48000;
inline constexpr uint32_t kSamplesPerChannelFrame = 120; // 2.5 ms at 48 kHz
inline constexpr uint32_t kFramesPerCommand = 23;

// Send classes on the session's socket.
inline constexpr uint32_t kSendClassData = 192;
inline constexpr uint32_t kSendClassControl = 136;
inline constexpr uint32_t kDestination = 1;
inline constexpr uint32_t kDataCallbackTimeoutSeconds = 6;

// What the participant manager sends for a stream of ours (no participant named).
struct StreamRegistration {
    uint32_t type;
    uint32_t priority;   // 101
    bool flag102;
    bool flag103;
    uint32_t value105;
    bool cached;         // 106
    uint64_t features;   // 107
};
inline constexpr StreamRegistration kDataStreamRegistration{kStreamTypeData, 192, false, true, 1, false, 1};
inline constexpr StreamRegistration kControlStreamRegistration{kStreamTypeControl, 128, false, false, 2, false, 1};

// A fresh init command (class 4, 245 = 1) for the encoder to describe itself into.
std::shared_ptr<rdhelper::BCommand> MakeInitCommand();
// The copy of the stored init command that goes to one receiver, with its identifier in 247. The
// stored command stays untouched: other threads hand it to local listeners meanwhile.
rdhelper::BCommand PersonalisedInitCommand(const rdhelper::BCommand& stored,
                                           const rdhelper::ParticipantIdentifier& receiver);
// Data commands own a copy of the frames' block.
rdhelper::BCommand MakeDataCommand(uint32_t dataStreamId, uint32_t packetId, CEncodedAudioData& frames,
                                   int64_t timeStampMs);
rdhelper::BCommand MakeRemoveStreamCommand(uint32_t streamId);
rdhelper::BCommand MakeSubscriptionCommand(uint32_t streamId, bool subscribe);

// The stream id of a registration answer for `own`; 0 when the answer is for someone else,
// reports an error or names no stream. `failed` tells an error code apart.
uint32_t ReadStreamRegistration(const rdhelper::BCommand& answer, const rdhelper::ParticipantIdentifier& own,
                                bool& failed);

} // namespace RemoteAudioCommands
} // namespace rdmultimedia
