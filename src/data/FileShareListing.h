// What both file-share controllers answer the file box alike, whatever record type they store:
// the snapshots the widget lists, the options and progress a file's state allows, the names
// shown for participants and targets.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "data/FSFileInfo.h"
#include "data/FileInfoOptions.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rdshared {
class CEventProperties;
class CParticipantManager;
} // namespace rdshared

namespace rddatatransceiver::FileSharing {

// Text from a partner or the file system, cleaned and cut for a log line.
std::wstring LoggedText(const std::wstring& text);
// A file name as a path streams itself: quoted, with '&' as the escape character.
std::wstring QuotedFileName(const std::string& target);
// A target counts as existing also when it is a dangling link.
bool TargetExists(const std::string& path);
rdhelper::ParticipantIdentifier ParticipantOf(const rdshared::CEventProperties& properties);
std::wstring ParticipantName(const rdshared::CParticipantManager* participants,
                             const rdhelper::ParticipantIdentifier& participant);

// What may be done with a file this side does not share, by its state; nothing while invisible.
uint32_t OptionsByState(const FSFileInfo& file, bool visible);

// 100 once downloaded, `downloading()` while it downloads, else (and for no file) 0.
template <class File, class Downloading> int32_t ProgressByState(const std::shared_ptr<File>& file, Downloading downloading)
{
    if (!file)
        return 0;
    const int32_t state = file->GetState();
    if (state == int32_t(FSFileState::Downloaded))
        return 100;
    if (state != int32_t(FSFileState::Downloading))
        return 0;
    return downloading();
}

// A snapshot of each stored file the widget may list: every one with `all`, else the visible.
template <class File, class Visible>
std::vector<std::shared_ptr<FSFileInfo>> Snapshots(const std::map<uint32_t, std::shared_ptr<File>>& files, bool all,
                                                   Visible visible)
{
    std::vector<std::shared_ptr<FSFileInfo>> snapshots;
    for (const auto& [id, file] : files)
        if (all || visible(*file))
            snapshots.push_back(std::make_shared<File>(std::shared_ptr<const File>(file)));
    return snapshots;
}

// A snapshot of one stored file; empty when it is not stored or not visible.
template <class File, class Visible> std::shared_ptr<FSFileInfo> Snapshot(const std::shared_ptr<File>& file, Visible visible)
{
    if (!file || !visible(*file))
        return nullptr;
    return std::make_shared<File>(std::shared_ptr<const File>(file));
}

} // namespace rddatatransceiver::FileSharing
