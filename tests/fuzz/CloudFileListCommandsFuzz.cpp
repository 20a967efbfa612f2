// Reads a received cloud file-list command made of arbitrary bytes. The reader may give nothing
// but must not crash; it gives at most the bound of files, and a list it gives, built again and
// read again, gives as many files of the same sizes.
#include "core/BCommand.h"
#include "data/CloudFileListCommands.h"
#include "data/CloudStorageFileInfo.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <limits>

using rdhelper::BCommand;
namespace cs = rddatatransceiver::CloudStorage;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

// Input: the command's wire form.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > size_t(std::numeric_limits<int32_t>::max()))
        return 0;
    BCommand command;
    if (command.TryDeserialize(data, int32_t(size)) == 0)
        return 0;
    const rdhelper::ParticipantIdentifier sender{0x11, 2};
    const auto files = cs::ParseFileListCommand(command, sender);
    if (files.size() > cs::kMaxCloudFilesPerList)
        std::abort();
    cs::CloudFiles rebuilt;
    for (const auto& file : files) {
        if (file.participant != sender)
            std::abort();
        rebuilt.push_back(std::make_shared<cs::CloudStorageFileInfo>(file.fileName, file.size, file.downloadUrl, sender));
    }
    const BCommand again = BCommand::FromBuffer(cs::BuildFileListCommand(rebuilt)->Serialize());
    // Texts may be normalised on the way (a lone surrogate); the files and their sizes stay.
    const auto reread = cs::ParseFileListCommand(again, sender);
    if (reread.size() != files.size())
        std::abort();
    for (size_t i = 0; i < files.size(); ++i)
        if (reread[i].size != files[i].size)
            std::abort();
    return 0;
}
