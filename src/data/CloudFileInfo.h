// One cloud-storage file as a record: what the picker hands the controller (participant zero)
// and what a participant's cloud file list announces (the sender as participant).
#pragma once

#include "core/ParticipantIdentifier.h"

#include <cstdint>
#include <string>

namespace rddatatransceiver::CloudStorage {

struct CloudFileInfo {
    std::wstring fileName;
    uint64_t size = 0;
    std::wstring downloadUrl;
    std::wstring provider;
    rdhelper::ParticipantIdentifier participant;

    bool operator==(const CloudFileInfo&) const = default;
};

} // namespace rddatatransceiver::CloudStorage
