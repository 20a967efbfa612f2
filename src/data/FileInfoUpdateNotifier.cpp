#include "data/FileInfoUpdateNotifier.h"

#include "data/IFileInfoUpdateObserver.h"
#include "ui/kit/CMainThreadCall.h"

#include <utility>

namespace rddatatransceiver::FileSharing {

FileInfoUpdateNotifier::FileInfoUpdateNotifier() = default;

FileInfoUpdateNotifier::~FileInfoUpdateNotifier()
{
    m_updateSignal.disconnect_all_slots();
    m_fileInfoEventSignal.disconnect_all_slots();
    m_fileAddedSignal.disconnect_all_slots();
}

void FileInfoUpdateNotifier::RegisterObserver(const std::shared_ptr<IFileInfoUpdateObserver>& observer)
{
    if (!observer)
        return;
    {
        std::lock_guard lock(m_connectionsLock);
        Disconnect(observer.get());
        std::vector<boost::signals2::connection>& connections = m_connections[observer.get()];
        connections.push_back(m_fileAddedSignal.connect(
            [observer](std::weak_ptr<IFileShareController> controller, uint32_t fileId) {
                observer->OnFileAdded(std::move(controller), fileId);
            }));
        connections.push_back(m_fileInfoEventSignal.connect(
            [observer](FSFileInfoEvent event, uint32_t fileId) { return observer->OnFileInfoEvent(event, fileId); }));
        connections.push_back(m_updateSignal.connect(
            [observer](std::weak_ptr<IFileShareController> controller, FSUpdateEvent event) {
                observer->OnUpdate(std::move(controller), event);
            }));
    }
    rdgui::CMainThreadCall::RunOrPost([observer] { observer->OnUpdate({}, FSUpdateEvent::Initialize); });
    OnObserverRegistered(observer);
}

void FileInfoUpdateNotifier::UnregisterObserver(const std::shared_ptr<IFileInfoUpdateObserver>& observer)
{
    if (!observer)
        return;
    std::lock_guard lock(m_connectionsLock);
    Disconnect(observer.get());
}

void FileInfoUpdateNotifier::Disconnect(const IFileInfoUpdateObserver* observer)
{
    const auto found = m_connections.find(observer);
    if (found == m_connections.end())
        return;
    for (boost::signals2::connection& connection : found->second)
        connection.disconnect();
    m_connections.erase(found);
}

void FileInfoUpdateNotifier::NotifyUpdate(std::weak_ptr<IFileShareController> controller, FSUpdateEvent event)
{
    m_updateSignal(std::move(controller), event);
}

bool FileInfoUpdateNotifier::NotifyFileInfoEvent(FSFileInfoEvent event, uint32_t fileId)
{
    return m_fileInfoEventSignal(event, fileId);
}

void FileInfoUpdateNotifier::NotifyFileAdded(std::weak_ptr<IFileShareController> controller, uint32_t fileId)
{
    m_fileAddedSignal(std::move(controller), fileId);
}

void FileInfoUpdateNotifier::OnObserverRegistered(const std::shared_ptr<IFileInfoUpdateObserver>& observer)
{
    observer->OnRegistered();
}

} // namespace rddatatransceiver::FileSharing
