// The record with which a transceiver instance reports to its owner: what happened (the type) and
// the few values that kind of event carries. The owner's callback reads it by const reference and
// answers with an unsigned code (the conflict questions use it; other events answer 0).
#pragma once

#include "core/ParticipantIdentifier.h"

#include <cstdint>
#include <string>

namespace rddatatransceiver {

// The event types the instances raise; the owner's dispatch follows these numbers.
enum FileEventType : uint32_t {
    FileEventNone = 0,
    FileEventRemoteListChanged = 2,
    FileEventLocalListChanged = 3,
    FileEventTransferStarted = 4,
    FileEventProgress = 5,
    FileEventFileSent = 7,
    FileEventTransferComplete = 9,
    FileEventAbortedBySender = 10,
    FileEventReceptionCancelled = 11,
    FileEventFileExists = 12,
    // On the sending side a transmission that was given up; on the receiving side a requested
    // file whose target could not be checked (the file's ID then lies in the second field).
    FileEventAbortedOrUnchecked = 13,
    FileEventTargetNotUsable = 14,
    FileEventIsFolder = 15,
    FileEventTooLarge = 16,
    FileEventCachedStreamReset = 17,
    FileEventStreamRestarted = 18,
    FileEventNoLongerAnnounced = 20,
    FileEventStreamRemoved = 21,
};

// The answers an owner gives to a conflict question (events 12 and 13).
enum FileConflictAnswer : uint32_t {
    ConflictNone = 0,
    ConflictStopRequest = 1,
    ConflictSkipFile = 2,
    ConflictSkipAll = 3,
    ConflictTakeFile = 4,
    ConflictTakeAll = 5,
};

class LegacyFileEventObject {
public:
    explicit LegacyFileEventObject(uint32_t type = FileEventNone) : m_type(type) {}

    uint32_t GetType() const { return m_type; }
    void SetType(uint32_t type) { m_type = type; }
    // The bytes a progress event reports (first field).
    uint32_t GetByteCount() const { return m_byteCount; }
    void SetByteCount(uint32_t count) { m_byteCount = count; }
    // The file or group the event is about (second field).
    uint32_t GetFileID() const { return m_fileID; }
    void SetFileID(uint32_t id) { m_fileID = id; }
    // The transmission or reception (third field).
    uint32_t GetTransferID() const { return m_transferID; }
    void SetTransferID(uint32_t id) { m_transferID = id; }
    uint64_t GetTotalSize() const { return m_totalSize; }
    void SetTotalSize(uint64_t size) { m_totalSize = size; }
    // A local path (first text).
    const std::wstring& GetPath() const { return m_path; }
    void SetPath(const std::wstring& path) { m_path = path; }
    // The owner name of a group (second text).
    const std::wstring& GetSenderName() const { return m_senderName; }
    void SetSenderName(const std::wstring& name) { m_senderName = name; }
    const rdhelper::ParticipantIdentifier& GetParticipant() const { return m_participant; }
    void SetParticipant(const rdhelper::ParticipantIdentifier& participant) { m_participant = participant; }
    // A conflict question's count of entries still to be asked, this one included (fourth field).
    int32_t GetConflictArgument() const { return m_conflictArgument; }
    void SetConflictArgument(int32_t value) { m_conflictArgument = value; }
    // The answer already given for the rest of the request, 0 for none (fifth field).
    int32_t GetStandingChoice() const { return m_standingChoice; }
    void SetStandingChoice(int32_t value) { m_standingChoice = value; }

private:
    uint32_t m_type = FileEventNone;
    uint32_t m_byteCount = 0;
    uint32_t m_fileID = 0;
    uint32_t m_transferID = 0;
    uint64_t m_totalSize = 0;
    std::wstring m_path;
    std::wstring m_senderName;
    rdhelper::ParticipantIdentifier m_participant;
    int32_t m_conflictArgument = 0;
    int32_t m_standingChoice = 0;
};

} // namespace rddatatransceiver
