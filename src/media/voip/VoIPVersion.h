// The voice protocol versions: 1 Speex on session commands, 2 Opus on two registered streams.
// The number 2 stands for version 3 in code, maps and signals; only texts say "V3".
#pragma once

namespace rdmultimedia {

enum VoIP_Version : int { VoIP_Unknown = 0, VoIP_V1 = 1, VoIP_V3 = 2 };

// "V1", "V3", "(Unknown)" for 0, and "" for any other number.
const wchar_t* VoIPVersionLogPrefix(int version);

} // namespace rdmultimedia
