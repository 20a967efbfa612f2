#include "data/CloudFileListCommands.h"

#include "core/BCommand.h"
#include "data/CloudStorageFileInfo.h"

namespace rddatatransceiver::CloudStorage {

using rdhelper::BCommand;

namespace {

rdhelper::ByteArrayTuple SerializedFile(const std::shared_ptr<CloudStorageFileInfo>& file)
{
    BCommand entry(kTypeCloudFile, BCommand::ClassSession);
    entry.SetParamString(kParamCloudFileName, file->GetFileName());
    entry.SetParamUInt64(kParamCloudFileSize, file->GetFileSize());
    entry.SetParamString(kParamCloudFileUrl, file->GetDownloadUrl());
    return entry.Serialize();
}

void AddFiles(BCommand& command, const CloudFiles& files)
{
    // A copy: the caller's list may change while the command is built.
    const CloudFiles copy = files;
    std::vector<std::shared_ptr<CloudStorageFileInfo>> present;
    for (const auto& file : copy)
        if (file)
            present.push_back(file);
    command.AddParamVector(kParamCloudFiles, present, SerializedFile);
}

} // namespace

std::shared_ptr<BCommand> BuildFileListCommand(const CloudFiles& files)
{
    auto command = std::make_shared<BCommand>(kTypeCloudFileList, BCommand::ClassSession);
    command->SetParamU32(BCommand::ParamStreamSelector, kAddressedToAll);
    AddFiles(*command, files);
    return command;
}

std::shared_ptr<BCommand> BuildFileListCommandFor(const CloudFiles& files,
                                                  const rdhelper::ParticipantIdentifier& participant)
{
    auto command = std::make_shared<BCommand>(BCommand::MakeForParticipant(kTypeCloudFileList, participant));
    AddFiles(*command, files);
    return command;
}

std::vector<CloudFileInfo> ParseFileListCommand(const BCommand& command, const rdhelper::ParticipantIdentifier& sender)
{
    std::vector<CloudFileInfo> files;
    if (command.GetType() != kTypeCloudFileList || !command.HasParam(kParamCloudFiles))
        return files;
    for (const auto& element : command.GetParamVectorOfByteArray(kParamCloudFiles).value) {
        if (files.size() == kMaxCloudFilesPerList)
            break;
        const BCommand entry = BCommand::FromBuffer(element);
        // Entries of other types (and what does not parse) would list empty files.
        if (entry.GetType() != kTypeCloudFile)
            continue;
        CloudFileInfo file;
        file.fileName = entry.GetParamString(kParamCloudFileName).value;
        file.size = entry.GetParamUInt64(kParamCloudFileSize).value;
        file.downloadUrl = entry.GetParamString(kParamCloudFileUrl).value;
        file.participant = sender;
        files.push_back(std::move(file));
    }
    return files;
}

} // namespace rddatatransceiver::CloudStorage
