#include "clipboard/ClipboardDataProvider.h"

#include <mutex>

namespace rddatatransceiver {

namespace {

std::mutex g_makerLock;

ClipboardDataProvider::ImplMaker& Maker()
{
    static ClipboardDataProvider::ImplMaker maker;
    return maker;
}

std::shared_ptr<ClipboardDataProviderImpl> MakeImpl(ClipboardSnapshotID snapshotId)
{
    ClipboardDataProvider::ImplMaker maker;
    {
        std::lock_guard lock(g_makerLock);
        maker = Maker();
    }
    return maker ? maker(snapshotId) : nullptr;
}

} // namespace

ClipboardDataProvider::ClipboardDataProvider(ClipboardSnapshotID snapshotId) : m_impl(MakeImpl(snapshotId)) {}

void ClipboardDataProvider::SetImplMaker(ImplMaker maker)
{
    std::lock_guard lock(g_makerLock);
    Maker() = std::move(maker);
}

void ClipboardDataProvider::ProvideClipboardData(const std::weak_ptr<ClipboardReceiver>& receiver,
                                                 const std::shared_ptr<ClipboardContent>& content)
{
    if (m_impl)
        m_impl->ProvideClipboardData(receiver, content);
}

void ClipboardDataProvider::StopProviding(bool reset)
{
    if (m_impl)
        m_impl->StopProviding(reset);
}

void ClipboardDataProvider::FinishProviding()
{
    if (m_impl)
        m_impl->FinishProviding();
}

bool ClipboardDataProvider::IsProvidingFinished() const { return !m_impl || m_impl->IsProvidingFinished(); }

} // namespace rddatatransceiver
