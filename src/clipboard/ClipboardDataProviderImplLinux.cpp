#include "clipboard/ClipboardDataProviderImplLinux.h"

#include "clipboard/ClipboardDataProvider.h"
#include "clipboard/PasteboardDataProvider.h"
#include "clipboard/PasteboardFileProvider.h"
#include "clipboard/PasteboardFilePromise.h"
#include "clipboard/PasteboardProviderController.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "platform/IPasteboard.h"
#include "clipboard/ClipboardContentOffer.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rddatatransceiver {

namespace {

// The providers of one item, held by its promise: when the clipboard lets the item go, the
// promise goes and with it their place in the registry.
struct ItemProviders {
    std::shared_ptr<PasteboardDataProvider> data;
    std::shared_ptr<PasteboardFileProvider> files;
    std::vector<std::string> fileTypes;

    ItemProviders() = default;
    ItemProviders(const ItemProviders&) = delete;
    ItemProviders& operator=(const ItemProviders&) = delete;
    ~ItemProviders()
    {
        if (data)
            data->PasteboardFinishedWithDataProvider();
        if (files)
            files->PasteboardFinishedWithDataProvider();
    }

    std::optional<rdplatform::IPasteboard::Bytes> DataForType(const std::string& type) const
    {
        if (std::find(fileTypes.begin(), fileTypes.end(), type) != fileTypes.end())
            return files ? files->ProvideDataForType(type) : std::nullopt;
        return data ? data->ProvideDataForType(type) : std::nullopt;
    }
};

} // namespace

ClipboardDataProviderImplLinux::ClipboardDataProviderImplLinux(ClipboardSnapshotID snapshotId)
    : ClipboardDataProviderImpl(snapshotId)
{
}

void ClipboardDataProviderImplLinux::ProvideClipboardData(const std::weak_ptr<ClipboardReceiver>& receiver,
                                                          const std::shared_ptr<ClipboardContent>& content)
{
    if (!content)
        return;
    const ClipboardContentOffer offer(*content);
    // A partner decides how often its clipboard changes: its contents' lines share one bound. Never
    // destroyed, so that a content offered while the program ends still finds it.
    static auto* const log = new rdhelper::LogRepeatLimiter([] { return std::wstring(L"Pasteboard"); },
                                                            kMostOfferLinesPerMinute);
    RD_LOG_LIMITED(*log, L"Pasteboard: Providing data", rdhelper::LogLevel::Info,
                   L"Pasteboard: Providing data for the following types: " + offer.TypesForLog());

    rdplatform::IPasteboard::Item item;
    item.data = offer.Stored();
    auto providers = std::make_shared<ItemProviders>();
    if (!offer.Promised().empty()) {
        providers->data = std::make_shared<PasteboardDataProvider>();
        providers->data->SetClipboardReceiver(receiver);
        providers->data->SetClipboardContent(content);
        PasteboardProviderController::SharedInstance().AddProvider(providers->data);
        item.promisedTypes = offer.Promised();
    }
    if (!offer.FileTypes().empty()) {
        providers->files = std::make_shared<PasteboardFileProvider>();
        providers->files->SetClipboardReceiver(receiver);
        providers->files->SetClipboardContent(content);
        PasteboardProviderController::SharedInstance().AddProvider(providers->files);
        // The GNOME file managers read their own form of the list.
        providers->fileTypes = offer.FileTypes();
        providers->fileTypes.push_back(PasteboardFilePromise::kGnomeCopiedFilesType);
        item.promisedTypes.insert(item.promisedTypes.end(), providers->fileTypes.begin(), providers->fileTypes.end());
    }
    if (providers->data || providers->files)
        item.provider = [providers](const std::string& type) { return providers->DataForType(type); };
    rdplatform::IPasteboard::General()->WriteItem(std::move(item));
}

void ClipboardDataProviderImplLinux::StopProviding(bool) {}

void ClipboardDataProviderImplLinux::FinishProviding() { m_finished = true; }

bool ClipboardDataProviderImplLinux::IsProvidingFinished() const { return m_finished; }

void ClipboardDataProviderImplLinux::Register()
{
    ClipboardDataProvider::SetImplMaker(
        [](ClipboardSnapshotID id) { return std::make_shared<ClipboardDataProviderImplLinux>(id); });
}

void ClipboardDataProviderImplLinux::Unregister() { ClipboardDataProvider::SetImplMaker(nullptr); }

} // namespace rddatatransceiver
