#include "clipboard/PasteboardFileProvider.h"

#include "clipboard/ClipboardReceiver.h"
#include "clipboard/PasteboardDataDownloader.h"
#include "clipboard/PasteboardFormat.h"
#include "core/ByteArrayTuple.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "platform/IPasteboard.h"

#include <algorithm>

namespace rddatatransceiver {

namespace {

std::mutex& WindowLock()
{
    static std::mutex lock;
    return lock;
}

PasteboardFileProvider::DownloadWindow& Window()
{
    static PasteboardFileProvider::DownloadWindow window;
    return window;
}

} // namespace

void PasteboardFileProvider::SetDownloadWindow(DownloadWindow window)
{
    std::lock_guard<std::mutex> guard(WindowLock());
    Window() = std::move(window);
}

PasteboardFileProvider::~PasteboardFileProvider()
{
    if (const std::shared_ptr<ClipboardReceiver> receiver = GetClipboardReceiver().lock())
        receiver->ReceiverStopProvider(false);
}

std::shared_ptr<PasteboardFilePromise> PasteboardFileProvider::Promise()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_promise)
        m_promise = MakePromise();
    return m_promise;
}

std::shared_ptr<PasteboardFilePromise> PasteboardFileProvider::MakePromise()
{
    const std::weak_ptr<PasteboardBaseProvider> weak = weak_from_this();
    const auto self = [weak] { return std::static_pointer_cast<PasteboardFileProvider>(weak.lock()); };
    PasteboardFilePromise::Partner partner;
    partner.fileInformation = [self] {
        const auto provider = self();
        return provider ? provider->GetPasteboardFileInformation() : PasteboardFileInformation::List();
    };
    partner.startTransmission = [self](uint64_t total) {
        const auto provider = self();
        const auto receiver = provider ? provider->GetClipboardReceiver().lock() : nullptr;
        if (receiver)
            receiver->ReceiverStartTransmission(receiver->GetTransmissionId(), uint32_t(total), uint32_t(total >> 32), 0);
    };
    partner.makeDownloader = [self] {
        const auto provider = self();
        return provider ? provider->MakeDownloader() : PasteboardDownloadItem::Downloader();
    };
    partner.keepAlive = std::weak_ptr<void>(std::static_pointer_cast<void>(weak.lock()));
    partner.holdReceiver = [self]() -> std::shared_ptr<void> {
        const auto provider = self();
        const auto receiver = provider ? provider->GetClipboardReceiver().lock() : nullptr;
        return receiver ? receiver->HoldForPaste() : nullptr;
    };
    // The window's functions as they are when a paste reaches them.
    const auto add = [](const std::shared_ptr<PasteboardDownloadItem>& item) {
        PasteboardFilePromise::ItemSink sink;
        {
            std::lock_guard<std::mutex> guard(WindowLock());
            sink = Window().addDownloadItem;
        }
        if (sink)
            sink(item);
    };
    const auto offer = [](std::function<void(const std::filesystem::path&)> saveInto) {
        PasteboardFilePromise::SaveOffer sink;
        {
            std::lock_guard<std::mutex> guard(WindowLock());
            sink = Window().offerSaveTo;
        }
        if (sink)
            sink(std::move(saveInto));
    };
    return std::make_shared<PasteboardFilePromise>(std::move(partner), add, offer);
}

std::optional<PasteboardBaseProvider::Bytes> PasteboardFileProvider::ProvideDataForType(const std::string& type)
{
    if (IsTerminating())
        return std::nullopt;
    // Both list formats stand for the one list of copied files, found under the URI list's name.
    const std::string rowType =
        type == PasteboardFilePromise::kGnomeCopiedFilesType ? std::string(rdplatform::IPasteboard::kUriListType) : type;
    if (!RowWithType(rowType))
        return std::nullopt;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pasteboardType = rowType;
    }
    return Promise()->DataForType(type);
}

PasteboardFileInformation::List PasteboardFileProvider::GetPasteboardFileInformation() const
{
    std::string type;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        type = m_pasteboardType;
    }
    if (!FileContentsRow())
        return {};
    // Only the common file group descriptor: the partner's own form of a file list, which a partner
    // of this platform sends under the requested type's very name beside the descriptor, names
    // paths of the partner's, which mean nothing here.
    if (PasteboardFormat::CommonFormat(rdhelper::Utf8ToWString(type)) != kClipboardFormatFileGroupDescriptor)
        return {};
    const ClipboardContentRowPtr row = RowWithType(rdhelper::WStringToUtf8(kClipboardFormatFileGroupDescriptor));
    if (!row)
        return {};
    const std::optional<Bytes> bytes = DataForRow(row);
    if (!bytes)
        return {};
    auto tuple = rdhelper::ByteArrayTuple::Allocate(uint32_t(bytes->size()));
    std::copy(bytes->begin(), bytes->end(), tuple.data.get());
    return PasteboardFileInformation::PasteboardInformationWithData(tuple);
}

ClipboardContentRowPtr PasteboardFileProvider::FileContentsRow() const
{
    const std::shared_ptr<ClipboardContent> content = GetClipboardContent();
    if (!content || GetClipboardReceiver().expired())
        return nullptr;
    for (const ClipboardContentRowPtr& row : content->GetRows())
        if (row && row->GetName() == kClipboardFormatFileContents)
            return row;
    return nullptr;
}

PasteboardDownloadItem::Downloader PasteboardFileProvider::MakeDownloader() const
{
    const ClipboardContentRowPtr row = FileContentsRow();
    if (!row)
        return {};
    const auto downloader = std::make_shared<PasteboardDataDownloader>(GetClipboardReceiver(), GetClipboardContent(), row);
    return {[downloader](const PasteboardDownloadItem::DataBlock& block, uint32_t dataIndex, uint64_t fileSize,
                         const std::string& fileName) {
                return downloader->StartDownload(block, dataIndex, fileSize, rdhelper::Utf8ToWString(fileName));
            },
            [downloader] { downloader->StopDownload(); }};
}

} // namespace rddatatransceiver
