// The desktop's half of a clipboard snapshot, over the general pasteboard: it describes the
// clipboard as a content whose rows name the formats and their sizes (the local MIME types and,
// when asked, the common formats that partners on other platforms read), tells whether a
// requested format can still be had, and hands the transmitter that format's bytes. It also
// reads the information marker that tells whether the clipboard holds a partner's data.
//
// Copied files are listed by their tree (PasteboardFileInformation) and served by file index;
// the local list of URIs goes to partners as it is, never as an archive of objects.
#pragma once

#include "clipboard/ClipboardSnapshotImpl.h"
#include "clipboard/PasteboardFileInformation.h"
#include "core/LogRepeatLimiter.h"
#include "data/FileTableStream.h"

#include <filesystem>
#include <memory>
#include <mutex>

namespace rdplatform {
class IPasteboard;
}

namespace rddatatransceiver {

class ITransmissionData;

class ClipboardSnapshotImplLinux : public ClipboardSnapshotImpl {
public:
    // Makes each new snapshot's implementation one of these; a program with a clipboard calls it
    // at start-up.
    static void Register();

    ClipboardSnapshotImplLinux();

    // Keeps the ID unless the clipboard holds a readable marker, whose snapshot ID it takes.
    bool SnapshotInit(ClipboardSnapshotID& id) override;
    // Whether the clipboard holds a marker; its participant (zero when unreadable) is filled in.
    bool SnapshotGetProvider(ClipboardSnapshotID id, rdhelper::ParticipantIdentifier& provider) override;
    void SnapshotCreate(ClipboardSnapshotID id, ClipboardControllerWeakPtr controller, uint32_t limit,
                        bool addCommonFormats, bool includeFiles, const rdhelper::ParticipantIdentifier& origin) override;
    // A format beyond the content's rows (the request without a format among them), a file index
    // that names no copied file, and anything before the content is created are not available.
    void SnapshotProvideData(ClipboardSnapshotID id, uint32_t format, uint32_t index,
                             std::weak_ptr<ClipboardSnapshot> snapshot) override;
    void SnapshotTransmit(ClipboardSnapshotID id, uint32_t format, uint32_t index, bool dump,
                          std::shared_ptr<ITransmitter> transmitter) override;
    void SnapshotShutdown(ClipboardSnapshotID) override {}

    // The folder of the diagnostic dumps: "RDClipboard/" in the user's state folder, only this
    // user's (0700). Empty when it cannot be made so.
    static std::filesystem::path DumpFolder();
    // "<snapshot>_<format>_<index>.txt" in the dump folder (an index of 0xFFFFFFFF as 0).
    static std::filesystem::path DumpFileName(ClipboardSnapshotID id, uint32_t format, uint32_t index);

private:
    // The marker's record when the clipboard holds one; whether it holds one at all.
    bool ReadMarker(ClipboardSnapshotID& id, rdhelper::ParticipantIdentifier& provider) const;
    std::shared_ptr<ClipboardContent> Content() const;
    // Whether the clipboard is still the one the content was taken of.
    bool ClipboardUnchanged() const;

    mutable std::mutex m_lock;
    std::shared_ptr<ClipboardContent> m_content;
    // The clipboard's change count when the content was taken.
    int64_t m_changeCount = 0;
    PasteboardFileInformation::List m_fileList;
    // The copied regular files by index, inside copied folders too.
    PasteboardFileInformation::FileTable m_fileTable;
    // Each of them as it was copied: another file at its path is not served, nor more than its size.
    FileTableStream::Identities m_fileIdentities;
    // Made by the first file-contents request.
    bool m_fileContentsHandedOver = false;
    std::shared_ptr<ITransmissionData> m_fileStream;
    // A partner repeats its requests at will.
    rdhelper::LogRepeatLimiter m_log;
};

} // namespace rddatatransceiver
