#include "clipboard/ClipboardSnapshotImplLinux.h"

#include "clipboard/ClipboardDumpStream.h"
#include "clipboard/ClipboardSnapshot.h"
#include "clipboard/LineEnds.h"
#include "clipboard/PasteboardFormat.h"
#include "core/CException.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "data/FileTableStream.h"
#include "data/Transmitter.h"
#include "platform/IPasteboard.h"
#include "platform/Paths.h"
#include "platform/PrivateFiles.h"
#include "session/HelperFuncs.h"

#include <boost/format.hpp>

#include <sys/stat.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace rddatatransceiver {

namespace {

using Kind = PasteboardFormat::Kind;
using Bytes = rdplatform::IPasteboard::Bytes;

// Format names come from other applications: each is cut to this in the log.
constexpr std::size_t kMaxLoggedTypeLength = 200;
constexpr std::size_t kMaxLoggedTypesLength = 2000;
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
// The most rows when the controller gives no limit.
constexpr uint32_t kDefaultFormatLimit = 256;

std::shared_ptr<rdplatform::IPasteboard> Pasteboard()
{
    return rdplatform::IPasteboard::General();
}

std::string Narrow(const std::wstring& type)
{
    return rdhelper::WStringToUtf8(type);
}

// The controller is shutting down: the snapshot is abandoned before its next read.
bool Stopping(const ClipboardControllerWeakPtr& controller)
{
    const std::shared_ptr<IClipboardController> live = controller.lock();
    return live && live->IsStopping();
}

std::wstring LoggedType(const std::wstring& type)
{
    return rdclientbase::HelperFuncs::LogField(type, kMaxLoggedTypeLength);
}

ClipboardContentRowPtr Row(const std::wstring& name, const std::wstring& sourceFormat, uint64_t size)
{
    return std::make_shared<ClipboardContentRow>(name, sourceFormat, size, rdhelper::ByteArrayTuple(),
                                                 ClipboardContentRow::kSnapshotRowFlags);
}

std::shared_ptr<ITransmissionData> StreamOf(Bytes bytes)
{
    return std::make_shared<ClipboardDumpStream>(std::make_shared<const Bytes>(std::move(bytes)));
}

// The text as partners take it: CRLF line ends and a closing NUL, in UTF-16LE.
std::optional<Bytes> CommonText(const rdplatform::IPasteboard& pasteboard)
{
    const std::optional<std::string> text = pasteboard.Text();
    if (!text)
        return std::nullopt;
    const rdhelper::ByteArrayTuple utf16 =
        rdhelper::WStringToUtf16Buffer(UnixToWindowsLineEnds(rdhelper::Utf8ToWString(*text)), true);
    return Bytes(utf16.begin(), utf16.end());
}

// A folder of this user's only, made when missing (with its parents).
bool EnsurePrivateFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path(), error);
    ::mkdir(folder.c_str(), 0700);
    return rdplatform::PrivateFiles::IsPrivateFolder(folder);
}

// Only regular files have contents to serve; a folder's or a link's index names none.
void AddRegularFiles(const PasteboardFileInformation& item, PasteboardFileInformation::FileTable& table,
                     FileTableStream::Identities& identities)
{
    const PasteboardFileInformation::Attributes& attributes = item.GetFileAttributes();
    if (attributes.type == PasteboardFileInformation::FileType::Regular && !item.GetFileURL().empty()) {
        table[item.GetIndex()] = item.GetFileURL();
        if (attributes.device && attributes.inode && attributes.size)
            identities[item.GetIndex()] = {*attributes.device, *attributes.inode, *attributes.size};
    }
    for (const PasteboardFileInformation::Ptr& child : item.GetContents())
        AddRegularFiles(*child, table, identities);
}

// The bytes a copied item's files hold: a folder's are its regular files' (its own size is the
// file system's record of its entries).
uint64_t RegularFileBytes(const PasteboardFileInformation& item)
{
    uint64_t total = 0;
    if (item.GetFileAttributes().type == PasteboardFileInformation::FileType::Regular)
        total = item.GetFileAttributes().size.value_or(0);
    for (const PasteboardFileInformation::Ptr& child : item.GetContents())
        total += RegularFileBytes(*child);
    return total;
}

} // namespace

ClipboardSnapshotImplLinux::ClipboardSnapshotImplLinux() : m_log([] { return std::wstring(L"Pasteboard"); }) {}

void ClipboardSnapshotImplLinux::Register()
{
    ClipboardSnapshotImpl::SetFactory([] { return std::make_shared<ClipboardSnapshotImplLinux>(); });
}

std::shared_ptr<ClipboardContent> ClipboardSnapshotImplLinux::Content() const
{
    std::lock_guard guard(m_lock);
    return m_content;
}

bool ClipboardSnapshotImplLinux::ClipboardUnchanged() const
{
    int64_t taken = 0;
    {
        std::lock_guard guard(m_lock);
        taken = m_changeCount;
    }
    return Pasteboard()->ChangeCount() == taken;
}

bool ClipboardSnapshotImplLinux::ReadMarker(ClipboardSnapshotID& id, rdhelper::ParticipantIdentifier& provider) const
{
    const std::shared_ptr<rdplatform::IPasteboard> pasteboard = Pasteboard();
    const std::string marker = Narrow(kClipboardInformationMarkerType);
    if (!pasteboard->HasType(marker))
        return false;
    const std::optional<Bytes> data = pasteboard->Data(marker);
    try {
        const ClipboardInformation information =
            ClipboardInformation::FromBytes(data ? data->data() : nullptr, data ? uint32_t(data->size()) : 0);
        id = information.GetSnapshotId();
        provider = information.GetParticipant();
    } catch (const rdhelper::CException& error) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"Pasteboard: Error extracting the clipboard information of the provider: %1%") %
                   rdhelper::Utf8ToWString(error.what()));
    }
    return true;
}

bool ClipboardSnapshotImplLinux::SnapshotInit(ClipboardSnapshotID& id)
{
    ClipboardSnapshotID found = id;
    rdhelper::ParticipantIdentifier provider;
    ReadMarker(found, provider);
    id = found;
    return true;
}

bool ClipboardSnapshotImplLinux::SnapshotGetProvider(ClipboardSnapshotID id, rdhelper::ParticipantIdentifier& provider)
{
    rdhelper::ParticipantIdentifier found;
    const bool present = ReadMarker(id, found);
    provider = found;
    return present;
}

void ClipboardSnapshotImplLinux::SnapshotCreate(ClipboardSnapshotID id, ClipboardControllerWeakPtr controller,
                                                uint32_t limit, bool addCommonFormats, bool includeFiles,
                                                const rdhelper::ParticipantIdentifier& origin)
{
    const std::shared_ptr<rdplatform::IPasteboard> pasteboard = Pasteboard();
    if (Stopping(controller))
        return;
    // Taken before the types: a change while they are read leaves the snapshot stale at once.
    const int64_t changeCount = pasteboard->ChangeCount();
    // No limit given (a partner's data, offered on to a third) is the usual one.
    const uint32_t most = limit ? limit : kDefaultFormatLimit;
    ClipboardContentRows rows;
    PasteboardFileInformation::List fileList;
    bool filesListed = false;
    for (const std::string& narrowType : pasteboard->Types()) {
        const std::wstring type = rdhelper::Utf8ToWString(narrowType);
        const bool files = includeFiles && PasteboardFormat::ConformsTo(type, Kind::FileUrl);
        const bool listed = files || PasteboardFormat::ConformsTo(type, Kind::Text) ||
                            PasteboardFormat::ConformsTo(type, Kind::Image);
        // Whether a type makes rows is known from its name: data is read only for those, the
        // sizes of the rows being all that is wanted of it here.
        if (!listed && !PasteboardFormat::ConformsTo(type, Kind::CompositeContent))
            continue;
        const bool common = listed && addCommonFormats && PasteboardFormat::CommonFormat(type) != type;
        if (rows.size() + (files ? 1 : 0) + 1 + (common ? 1 : 0) > most)
            break;
        if (Stopping(controller))
            return;
        try {
            const std::optional<Bytes> data = pasteboard->Data(narrowType);
            const uint64_t length = data ? data->size() : 0;
            if (files) {
                uint64_t total = 0;
                fileList.clear();
                const std::string uris = data ? std::string(data->begin(), data->end()) : std::string();
                PasteboardFileInformation::WalkBudget budget;
                for (const std::string& path : rdplatform::FilePathsFromUriList(uris)) {
                    if (PasteboardFileInformation::Ptr node =
                            PasteboardFileInformation::FileInformationForPath(path, budget)) {
                        total += RegularFileBytes(*node);
                        fileList.push_back(std::move(node));
                    }
                    if (budget.exceeded)
                        break;
                }
                if (budget.exceeded) {
                    // As when files are not accepted: the list of URIs gives no rows.
                    RD_LOG(rdhelper::LogLevel::Warning,
                           boost::wformat(L"Pasteboard: The copied files are more than %1% items or %2% folders "
                                          L"deep; no files are offered") %
                               PasteboardFileInformation::WalkBudget::kMaxNodes %
                               PasteboardFileInformation::WalkBudget::kMaxDepth);
                    fileList.clear();
                    continue;
                }
                filesListed = true;
                rows.push_back(Row(kClipboardFormatFileContents, L"", total));
            }
            rows.push_back(Row(type, L"", length));
            if (common)
                rows.push_back(Row(PasteboardFormat::CommonFormat(type), type, length));
        } catch (const std::exception& error) {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"ClipboardSnapshotImplLinux::SnapshotCreate: Pasteboard throws Exception\n%1% (%2%)") %
                       rdhelper::Utf8ToWString(error.what()) % LoggedType(type));
        }
    }
    std::wstring names;
    for (const ClipboardContentRowPtr& row : rows)
        names += (names.empty() ? L"" : L", ") + row->GetName();
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"Pasteboard: Created snapshot for the following types: %1%") %
                                         rdclientbase::HelperFuncs::LogField(names, kMaxLoggedTypesLength));
    const auto content = std::make_shared<ClipboardContent>(id, std::move(rows));
    {
        std::lock_guard guard(m_lock);
        m_content = content;
        m_changeCount = changeCount;
        if (filesListed) {
            m_fileList = std::move(fileList);
            m_fileTable.clear();
            m_fileIdentities.clear();
            for (const PasteboardFileInformation::Ptr& item : m_fileList)
                AddRegularFiles(*item, m_fileTable, m_fileIdentities);
        }
    }
    if (const std::shared_ptr<IClipboardController> live = controller.lock())
        live->ClipboardDataAvailable(id, content, origin);
}

void ClipboardSnapshotImplLinux::SnapshotProvideData(ClipboardSnapshotID, uint32_t format, uint32_t index,
                                                     std::weak_ptr<ClipboardSnapshot> snapshot)
{
    const std::shared_ptr<ClipboardContent> content = Content();
    bool available = false;
    // A partner may name any row and index: what lies beyond them is not there. Once the
    // clipboard has changed only what the snapshot holds itself, the files' list and table, is.
    if (content && format < content->GetRowCount()) {
        const ClipboardContentRow& row = *content->GetRows()[format];
        const std::wstring& name = row.GetName();
        if (name == kClipboardFormatFileContents) {
            std::lock_guard guard(m_lock);
            available = m_fileTable.count(index) != 0;
        } else if (PasteboardFormat::IsCommonFormat(name) &&
                   PasteboardFormat::ConformsTo(row.GetSourceFormat(), Kind::FileUrl)) {
            available = true;
        } else {
            available = ClipboardUnchanged() &&
                        (PasteboardFormat::IsCommonFormat(name) || Pasteboard()->HasType(Narrow(name)));
        }
    }
    if (const std::shared_ptr<ClipboardSnapshot> owner = snapshot.lock())
        owner->SnapshotSignalAvailable(format, index, available);
}

void ClipboardSnapshotImplLinux::SnapshotTransmit(ClipboardSnapshotID id, uint32_t format, uint32_t index, bool dump,
                                                  std::shared_ptr<ITransmitter> transmitter)
{
    const std::shared_ptr<ClipboardContent> content = Content();
    if (!content || !transmitter)
        return;
    if (format >= content->GetRowCount()) {
        transmitter->SignalNoData();
        return;
    }
    const ClipboardContentRow& row = *content->GetRows()[format];
    const std::wstring type = row.GetSourceFormat().empty() ? row.GetName() : row.GetSourceFormat();
    const bool commonRow = PasteboardFormat::IsCommonFormat(row.GetName());
    if (type.empty())
        return;
    const std::shared_ptr<rdplatform::IPasteboard> pasteboard = Pasteboard();
    if (type == kClipboardFormatFileContents) {
        // One stream over the file table serves every file of the snapshot; it is handed over again
        // when another format's request has put its own data in its place.
        std::shared_ptr<ITransmissionData> files;
        {
            std::lock_guard guard(m_lock);
            if (!m_fileContentsHandedOver) {
                m_fileContentsHandedOver = true;
                RD_LOG_LIMITED(m_log, L"Pasteboard: Providing data for type", rdhelper::LogLevel::Info,
                               boost::wformat(L"Pasteboard: Providing data for type: %1%") % LoggedType(type));
                if (!m_fileTable.empty())
                    m_fileStream = std::make_shared<FileTableStream>(m_fileTable, m_fileIdentities);
            }
            files = m_fileStream;
        }
        transmitter->SetTransmissionData(files);
    } else {
        RD_LOG_LIMITED(m_log, L"Pasteboard: Providing data for type", rdhelper::LogLevel::Info,
                       boost::wformat(L"Pasteboard: Providing data for type: %1%") % LoggedType(type));
        std::optional<Bytes> bytes;
        if (PasteboardFormat::ConformsTo(type, Kind::FileUrl) && commonRow) {
            PasteboardFileInformation::List fileList;
            {
                std::lock_guard guard(m_lock);
                fileList = m_fileList;
            }
            const rdhelper::ByteArrayTuple group = PasteboardFileInformation::DataWithPasteboardInformation(fileList);
            bytes = Bytes(group.begin(), group.end());
        } else if (pasteboard->HasType(Narrow(type))) {
            if (!commonRow || PasteboardFormat::ConformsTo(type, Kind::Html) ||
                PasteboardFormat::ConformsTo(type, Kind::Rtf))
                bytes = pasteboard->Data(Narrow(type));
            else if (PasteboardFormat::ConformsTo(type, Kind::PlainText))
                bytes = CommonText(*pasteboard);
            else if (PasteboardFormat::ConformsTo(type, Kind::Image))
                bytes = pasteboard->ImageAsPng(Narrow(type));
            // Looked at after the read, so that a change during it is caught too: what was
            // copied after the snapshot was never offered through it.
            if (!ClipboardUnchanged())
                bytes.reset();
        }
        transmitter->SetTransmissionData(bytes ? StreamOf(std::move(*bytes)) : nullptr);
    }
    if (!transmitter->HasTransmissionData()) {
        transmitter->SignalNoData();
        return;
    }
    if (dump) {
        const std::filesystem::path file = DumpFileName(id, format, index);
        if (!file.empty())
            transmitter->SetCacheFilePath(rdhelper::Utf8ToWString(file.string()));
    }
    transmitter->Transmit(format, int32_t(index), 0);
}

std::filesystem::path ClipboardSnapshotImplLinux::DumpFolder()
{
    const std::filesystem::path folder = rdplatform::Paths::UserStateFolder() / "RDClipboard";
    if (EnsurePrivateFolder(folder))
        return folder;
    RD_LOG(rdhelper::LogLevel::Error, L"Pasteboard: The folder of the clipboard dumps is not private; nothing is dumped");
    return {};
}

std::filesystem::path ClipboardSnapshotImplLinux::DumpFileName(ClipboardSnapshotID id, uint32_t format, uint32_t index)
{
    const std::filesystem::path folder = DumpFolder();
    if (folder.empty())
        return {};
    return folder / (std::to_string(id) + "_" + std::to_string(format) + "_" +
                     std::to_string(index == kNoIndex ? 0 : index) + ".txt");
}

} // namespace rddatatransceiver
