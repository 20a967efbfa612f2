// The records a DataTransceiverInstanceRDStreams keeps per transmission and per reception, and
// the helpers its three source files share.
#pragma once

#include "core/BCommand.h"
#include "core/ParticipantIdentifier.h"
#include "data/AsyncTreeList.h"
#include "data/DataTransceiverInstanceRDStreams.h"
#include "data/FileWriterLinux.h"
#include "data/LegacyFileInfoGroup.h"
#include "data/Transmitter.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace rddatatransceiver {

// The userData of a transmission's listing: what its plain callback needs to find the instance.
struct DataTransceiverInstanceRDStreams::GatherContext {
    std::weak_ptr<DataTransceiverInstanceRDStreams> self;
};

struct DataTransceiverInstanceRDStreams::TransmissionRecord {
    // Destroyed before the context it points to.
    std::unique_ptr<GatherContext> context;
    std::unique_ptr<CAsyncTreeList> gathering;
    LegacyFileInfoGroup group;
    // The entry being sent.
    uint32_t cursor = 0;
    std::shared_ptr<Transmitter> transmitter;

    ~TransmissionRecord()
    {
        gathering.reset();
        if (transmitter)
            transmitter->Stop();
    }
};

struct DataTransceiverInstanceRDStreams::ReceptionRecord {
    // Empty until the owner's group Infos arrives.
    LegacyFileInfoGroup group;
    bool groupReceived = false;
    // The entry being written.
    uint32_t cursor = 0;
    std::shared_ptr<CFileWriterLinux> writer;
    // Who announced the file and what it was called then: only that participant may send it, and
    // only under that name.
    rdhelper::ParticipantIdentifier owner;
    std::wstring requestedName;
    std::wstring targetFolder;
    // The user agreed to replace the existing file of the requested name; no other entry may
    // replace anything.
    bool overwriteConfirmed = false;
    // Written so far of the current entry and of the whole group: a sender gets no further than
    // the entry's announced size and the instance's maximum.
    uint64_t entryBytes = 0;
    uint64_t totalBytes = 0;
};

namespace rdstreams {

// Meeting command types and parameters of the stream commands this instance sends.
constexpr uint8_t kMeetingRemoveStream = 2;
constexpr uint8_t kMeetingSubscription = 3;
constexpr uint8_t kParamStreamId = 3;
constexpr uint8_t kParamError = 4;
constexpr uint8_t kParamSubscribe = 100;

// Chunks parameters.
constexpr uint8_t kParamChunkId = 2;
constexpr uint8_t kParamChunkData = 4;
constexpr uint8_t kParamChunkFin = 6;
constexpr uint8_t kParamChunkCancel = 7;
constexpr uint8_t kFinEndOfFile = 1;
constexpr uint8_t kFinAbort = 2;

constexpr uint32_t kMaxGroupEntries = 10000;
constexpr uint32_t kMaxGroupRecordBytes = 16u << 20;
// The files one participant may share in a session.
constexpr size_t kMaxRemoteFiles = 10;
constexpr size_t kLoggedNameLength = 256;

// A name as a partner announces it: one path component, nothing a path could be made of.
bool IsSingleComponentName(const std::wstring& name);
// For log lines: a partner's text cleaned and cut.
std::wstring Shown(const std::wstring& text);
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);
// The group as its record carries it, with owner names; empty when a name cannot be carried.
rdhelper::ByteArrayTuple SerializeGroup(const LegacyFileInfoGroup& group);

struct ReadGroup {
    LegacyFileInfoGroup group;
    // Every entry the record counts was taken.
    bool complete = false;
};
// A partner's group record: none when it is no record of a known version with its own length
// in its first word.
std::optional<ReadGroup> ReadGroupRecord(const rdhelper::ByteArrayTuple& record);

} // namespace rdstreams

} // namespace rddatatransceiver
