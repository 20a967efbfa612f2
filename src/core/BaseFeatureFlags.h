// The feature masks an edition announces before any setting adjusts them: the client mask and the
// extended mask. The client base adds what the settings say (session/ClientFeatureFlags.h).
#pragma once

#include <cstdint>

namespace rdhelper {

// 0xEF7B9C for the Pelloquin editions, 0xEF7BDD for every other; bits 24 and 25 in the editions
// that are neither Pelloquin nor Orvatine.
uint32_t GetBaseClientFeatureFlags();
// The extended features no edition of this build offers: none.
uint32_t GetBaseExtendedFeatureFlags();

} // namespace rdhelper
