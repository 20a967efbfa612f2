// Builds the file-info list a partner sends for a few offered files, as the tests write them:
// ID, attributes, size and name.
#pragma once

#include "core/TextConversion.h"
#include "data/FileInfoList.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rdtest {

struct FileOffer {
    uint32_t id = 0;
    uint8_t attributes = 0;
    uint64_t size = 0;
    std::wstring name;
};

inline rddatatransceiver::LegacyFileInfoGroup FileOfferGroup(const std::vector<FileOffer>& files)
{
    rddatatransceiver::LegacyFileInfoGroup group;
    for (const FileOffer& file : files)
        group.Add(rddatatransceiver::LegacyFileInfo(file.id, rdhelper::WStringToUtf8(file.name), std::string(),
                                                    file.size, file.attributes, {}, {}));
    return group;
}

// Long records (kind 3) unless `longForm` is false.
inline std::vector<uint8_t> FileInfoBlock(const std::vector<FileOffer>& files, bool longForm = true)
{
    return rddatatransceiver::BuildFileInfoList(FileOfferGroup(files), longForm);
}

} // namespace rdtest
