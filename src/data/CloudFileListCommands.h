// The session commands with which a participant announces its whole cloud file list: type 88
// holds, in parameter 1, one serialized type-89 command per file (name, size, download URL).
// The cloud-storage file transceiver builds and reads them.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "data/CloudFileInfo.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rddatatransceiver::CloudStorage {

class CloudStorageFileInfo;

constexpr uint8_t kTypeCloudFileList = 88;
constexpr uint8_t kTypeCloudFile = 89;
constexpr uint8_t kParamCloudFiles = 1;
constexpr uint8_t kParamCloudFileName = 1;
constexpr uint8_t kParamCloudFileSize = 2;
constexpr uint8_t kParamCloudFileUrl = 3;
constexpr uint32_t kAddressedToOne = 1;
constexpr uint32_t kAddressedToAll = 2;
// A list may announce at most this many files; further entries are not read.
constexpr std::size_t kMaxCloudFilesPerList = 1000;

using CloudFiles = std::list<std::shared_ptr<CloudStorageFileInfo>>;

// For every participant (245 = 2).
std::shared_ptr<rdhelper::BCommand> BuildFileListCommand(const CloudFiles& files);
// For one participant (245 = 1, the participant in 247).
std::shared_ptr<rdhelper::BCommand> BuildFileListCommandFor(const CloudFiles& files,
                                                            const rdhelper::ParticipantIdentifier& participant);
// The type-89 entries in their order, each with the sender as participant; other entries are
// skipped, and so is everything after the first kMaxCloudFilesPerList files. Empty for a command
// of another type.
std::vector<CloudFileInfo> ParseFileListCommand(const rdhelper::BCommand& command,
                                                const rdhelper::ParticipantIdentifier& sender);

} // namespace rddatatransceiver::CloudStorage
