// The byte records in which partners describe a clipboard (a content of rows, one row per
// format), mark where a clipboard came from (the information record) and list copied files (the
// file group descriptor of file descriptors), the names of the formats every partner knows, and a
// byte count as text.
//
// Every record is little-endian without gaps; a variable part carries its byte length before it
// (32 bits, 8 bits for the information record's participant); text is UTF-16LE without a
// terminator. The readers trust no length: each one is checked against the bytes at hand before
// anything is copied or allocated, and a short record throws rdhelper::CException with
// "not enough data available to parse <class>". Bytes after the last field are ignored.
#pragma once

#include "core/ByteArrayTuple.h"
#include "core/ParticipantIdentifier.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rddatatransceiver {

// One state of the local clipboard; also the transmission ID of every transfer of its formats.
using ClipboardSnapshotID = uint32_t;

// The reverse-DNS prefix of the format names on the wire; both partners must use the same one.
inline constexpr const wchar_t* kClipboardFormatPrefix = L"com.rondelmark";

// The common formats every partner understands; other names are one platform's own types.
inline const std::wstring kClipboardFormatUnicodePlainText = std::wstring(kClipboardFormatPrefix) + L".clipboard.unicode-plain-text";
inline const std::wstring kClipboardFormatHtml = std::wstring(kClipboardFormatPrefix) + L".clipboard.html";
inline const std::wstring kClipboardFormatRtf = std::wstring(kClipboardFormatPrefix) + L".clipboard.rtf";
inline const std::wstring kClipboardFormatImage = std::wstring(kClipboardFormatPrefix) + L".clipboard.image";
inline const std::wstring kClipboardFormatFileGroupDescriptor = std::wstring(kClipboardFormatPrefix) + L".clipboard.file-group-descriptor";
inline const std::wstring kClipboardFormatFileContents = std::wstring(kClipboardFormatPrefix) + L".clipboard.file-contents";
// The row the sender adds to every content; its inline data is a ClipboardInformation.
inline const std::wstring kClipboardInformationRowName = L"RDClipboard";
// The local clipboard format under which a receiver keeps that record next to the partner's data.
inline const std::wstring kClipboardInformationMarkerType = std::wstring(kClipboardFormatPrefix) + L".RDClipboard";

// Whether the name is one of the six common format names.
bool IsClipboardCommonFormat(const std::wstring& name);
// The data of the unicode-plain-text format: the text with Windows line ends and one NUL, in
// UTF-16LE ("a\nb" gives 10 bytes).
rdhelper::ByteArrayTuple MakeUnicodePlainTextData(const std::wstring& text);

class ClipboardContentRow {
public:
    // The flag words as this side writes them; nothing here reads them back.
    struct Flags {
        uint32_t a = 0;
        uint32_t b = 0;
        uint32_t c = 0;
        uint32_t d = 0;
        uint32_t e = 0;
    };
    static constexpr Flags kSnapshotRowFlags{1, 0, 1, 1, 1};
    static constexpr Flags kInformationRowFlags{0, 0, 1, 1, 1};
    static constexpr uint32_t kFixedSize = 40;

    ClipboardContentRow(std::wstring name, std::wstring sourceFormat, uint64_t dataSize, rdhelper::ByteArrayTuple data,
                        uint32_t wordA, uint32_t wordB, uint32_t wordC, uint32_t wordD, uint32_t wordE);
    ClipboardContentRow(std::wstring name, std::wstring sourceFormat, uint64_t dataSize, rdhelper::ByteArrayTuple data,
                        Flags flags);

    const std::wstring& GetName() const { return m_name; }
    // The size announced for the format's data (the expected download size).
    uint64_t GetSize() const { return m_dataSize; }
    bool HasData() const { return m_data.length != 0; }
    const rdhelper::ByteArrayTuple& GetData() const { return m_data; }
    // The local format a common-format row is produced from; empty on other rows.
    const std::wstring& GetSourceFormat() const { return m_sourceFormat; }
    Flags GetFlags() const { return m_flags; }

    rdhelper::ByteArrayTuple ToBuffer() const;
    static std::shared_ptr<ClipboardContentRow> FromBuffer(const rdhelper::ByteArrayTuple& buffer);
    static std::shared_ptr<ClipboardContentRow> FromBytes(const uint8_t* bytes, uint32_t length);

private:
    std::wstring m_name;
    uint64_t m_dataSize;
    rdhelper::ByteArrayTuple m_data;
    std::wstring m_sourceFormat;
    Flags m_flags;
};

using ClipboardContentRowPtr = std::shared_ptr<ClipboardContentRow>;
using ClipboardContentRows = std::vector<ClipboardContentRowPtr>;

// One snapshot of a clipboard: its ID, the participant it belongs to and its formats. Not
// guarded: it is filled by one thread before it is shared, and readers work on GetRows' copy.
class ClipboardContent {
public:
    static constexpr uint32_t kFixedSize = 12;

    // With the zero participant.
    ClipboardContent(ClipboardSnapshotID snapshotId, ClipboardContentRows rows);

    ClipboardSnapshotID GetSnapshotId() const { return m_snapshotId; }
    const rdhelper::ParticipantIdentifier& GetParticipant() const { return m_participant; }
    void SetParticipant(const rdhelper::ParticipantIdentifier& participant) { m_participant = participant; }
    const ClipboardContentRows& GetRows() const { return m_rows; }
    uint32_t GetRowCount() const { return uint32_t(m_rows.size()); }
    // False, and nothing added, for a null row.
    bool AddRow(ClipboardContentRowPtr row);
    // Removes every row of exactly this name, keeping the others' order.
    void RemoveRows(const std::wstring& name);

    rdhelper::ByteArrayTuple ToBuffer() const;
    static std::shared_ptr<ClipboardContent> FromBuffer(const rdhelper::ByteArrayTuple& buffer);
    static std::shared_ptr<ClipboardContent> FromBytes(const uint8_t* bytes, uint32_t length);

private:
    ClipboardSnapshotID m_snapshotId;
    rdhelper::ParticipantIdentifier m_participant;
    ClipboardContentRows m_rows;
};

// Names the participant and the snapshot a clipboard came from (13 bytes as written).
class ClipboardInformation {
public:
    static constexpr uint32_t kFixedSize = 5;

    ClipboardInformation(const rdhelper::ParticipantIdentifier& participant, ClipboardSnapshotID snapshotId)
        : m_participant(participant), m_snapshotId(snapshotId) {}

    const rdhelper::ParticipantIdentifier& GetParticipant() const { return m_participant; }
    ClipboardSnapshotID GetSnapshotId() const { return m_snapshotId; }

    rdhelper::ByteArrayTuple ToBuffer() const;
    static ClipboardInformation FromBuffer(const rdhelper::ByteArrayTuple& buffer);
    static ClipboardInformation FromBytes(const uint8_t* bytes, uint32_t length);

private:
    rdhelper::ParticipantIdentifier m_participant;
    ClipboardSnapshotID m_snapshotId;
};

// One file or folder of a copied file list. Times are whole seconds since 1970 (UTC).
class ClipboardFileDescriptor {
public:
    static constexpr uint32_t kTypeFile = 1;
    static constexpr uint32_t kTypeFolder = 2;
    static constexpr uint32_t kFixedSize = 46;

    ClipboardFileDescriptor(uint32_t type, uint8_t reserved, bool root, int64_t creationTime, int64_t secondTimeStamp,
                            int64_t modificationTime, std::wstring path, uint32_t index, uint64_t size);

    // 1 file, 2 folder; a reader keeps any other value.
    uint32_t GetType() const { return m_type; }
    uint8_t GetReserved() const { return m_reserved; }
    // A top-level item of the copy, not one inside a copied folder.
    bool IsRoot() const { return m_root; }
    int64_t GetCreationTime() const { return m_creationTime; }
    // Written with the modification time; read by nobody.
    int64_t GetSecondTimeStamp() const { return m_secondTimeStamp; }
    int64_t GetModificationTime() const { return m_modificationTime; }
    // Relative to the copied top-level item's parent, names joined by "/".
    const std::wstring& GetPath() const { return m_path; }
    // The request index under which the file-contents format serves this file.
    uint32_t GetIndex() const { return m_index; }
    uint64_t GetSize() const { return m_size; }

    rdhelper::ByteArrayTuple ToBuffer() const;
    static std::shared_ptr<ClipboardFileDescriptor> FromBuffer(const rdhelper::ByteArrayTuple& buffer);
    static std::shared_ptr<ClipboardFileDescriptor> FromBytes(const uint8_t* bytes, uint32_t length);

private:
    uint32_t m_type;
    uint8_t m_reserved;
    bool m_root;
    int64_t m_creationTime;
    int64_t m_secondTimeStamp;
    int64_t m_modificationTime;
    std::wstring m_path;
    uint32_t m_index;
    uint64_t m_size;
};

using ClipboardFileDescriptors = std::vector<std::shared_ptr<ClipboardFileDescriptor>>;

// The copied files in pre-order: every folder before the entries inside it.
class ClipboardFileGroupDescriptor {
public:
    static constexpr uint32_t kFixedSize = 4;

    explicit ClipboardFileGroupDescriptor(ClipboardFileDescriptors descriptors) : m_descriptors(std::move(descriptors)) {}

    const ClipboardFileDescriptors& GetFileDescriptors() const { return m_descriptors; }

    rdhelper::ByteArrayTuple ToBuffer() const;
    static std::shared_ptr<ClipboardFileGroupDescriptor> FromBuffer(const rdhelper::ByteArrayTuple& buffer);
    static std::shared_ptr<ClipboardFileGroupDescriptor> FromBytes(const uint8_t* bytes, uint32_t length);

private:
    ClipboardFileDescriptors m_descriptors;
};

// "1536" as "1 KB": whole units of 1024 ("byte", "KB", ... "PB"), remainder dropped.
std::wstring FormatSizeString(uint64_t bytes);

} // namespace rddatatransceiver
