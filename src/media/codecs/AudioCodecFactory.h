// Makes the audio codecs: an encoder from creation data (the caller's own values), a decoder from
// a codec description command a partner sent (commands 41, 84 and the remote-audio init command).
// A received description is checked before anything is made: a decoder sizes its buffers from it.
#pragma once

#include "media/codecs/IAudioCodec.h"

#include <any>
#include <memory>
#include <string>

namespace rdhelper {
class BCommand;
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdmultimedia {

// On success `result` holds the new encoder; otherwise it is left as it was. Type 6 takes an
// OpusInitData, type 1 an int (frames per packet, 0 for the setting).
void CreateAudioCodec(std::shared_ptr<IAudioCodec>& result, std::shared_ptr<rdhelper::BCommand>& description, int type,
                      const std::any& initData);

// On success `result` holds the new decoder; a description that fails the checks is refused with
// a line and leaves `result` as it was. The lines go through `limiter`, or through one limiter of
// the process when none is given.
void CreateAudioCodecFromDescription(std::shared_ptr<IAudioCodec>& result,
                                     const std::shared_ptr<rdhelper::BCommand>& description,
                                     rdhelper::LogRepeatLimiter* limiter = nullptr);

// Empty when the description can make a decoder, else the reason it cannot.
std::wstring CheckOpusDescription(const rdhelper::BCommand& description);
std::wstring CheckSpeexDescription(const rdhelper::BCommand& description);

} // namespace rdmultimedia
