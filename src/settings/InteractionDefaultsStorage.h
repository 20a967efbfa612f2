// Meeting interaction defaults as user settings: the record's type and its seven values are
// handed out as settings entries under the "InteractionDefaults\" keys. The user-settings
// converter turns a policy's JSON text into these entries.
#pragma once

#include "core/PropertyValue.h"
#include "session/CInteractionDefaults.h"

#include <functional>
#include <string>

namespace rdshared {

class InteractionDefaultsStorage : public rdclientbase::CInteractionDefaults {
public:
    explicit InteractionDefaultsStorage(int32_t interactionType) : CInteractionDefaults(interactionType) {}

    // Once, with the type key and the type.
    void SaveType(const std::function<void(const std::wstring&, int32_t)>& save) const;
    // Seven times, each with an integer: chat, video, audio, whiteboard, marker, see all
    // participants, share files.
    void SaveValues(const std::function<void(const std::wstring&, const rdhelper::PropertyValue&)>& save) const;
};

} // namespace rdshared
