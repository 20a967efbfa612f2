#include "clipboard/ClipboardDataProviderImplLinux.h"

#include "clipboard/ClipboardDataProvider.h"
#include "clipboard/PasteboardDataProvider.h"
#include "clipboard/PasteboardProviderController.h"
#include "core/Logging.h"
#include "platform/IPasteboard.h"
#include "clipboard/ClipboardContentOffer.h"

#include <optional>
#include <string>
#include <utility>

namespace rddatatransceiver {

namespace {

// The providers of one item, held by its promise: when the clipboard lets the item go, the
// promise goes and with it their place in the registry.
struct ItemProviders {
    std::shared_ptr<PasteboardDataProvider> data;

    ItemProviders() = default;
    ItemProviders(const ItemProviders&) = delete;
    ItemProviders& operator=(const ItemProviders&) = delete;
    ~ItemProviders()
    {
        if (data)
            data->PasteboardFinishedWithDataProvider();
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
    RD_LOG(rdhelper::LogLevel::Info, L"Pasteboard: Providing data for the following types: " + offer.TypesForLog());

    rdplatform::IPasteboard::Item item;
    item.data = offer.Stored();
    if (!offer.Promised().empty()) {
        auto providers = std::make_shared<ItemProviders>();
        providers->data = std::make_shared<PasteboardDataProvider>();
        providers->data->SetClipboardReceiver(receiver);
        providers->data->SetClipboardContent(content);
        PasteboardProviderController::SharedInstance().AddProvider(providers->data);
        item.promisedTypes = offer.Promised();
        item.provider = [providers](const std::string& type) -> std::optional<rdplatform::IPasteboard::Bytes> {
            return providers->data->ProvideDataForType(type);
        };
    }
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
