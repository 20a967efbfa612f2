// Tells the observers of a file-share controller what changed: the controller's list as a whole
// (update), one file (file-info event, which the first observer that handles it keeps from the
// rest) and a file that became visible (file added). A base of each controller; only the
// interface registers observers.
//
// Each slot holds its observer strongly, so a registered observer lives as long as the notifier or
// until it is unregistered; registering it again replaces its connections. Each signal has its own
// lock and an emission works on a snapshot of its slots, so observers may be registered while
// another thread emits.
#pragma once

#include "data/FileShareEvents.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace rddatatransceiver::FileSharing {

class IFileInfoUpdateObserver;
class IFileShareController;

class FileInfoUpdateNotifier {
public:
    // Calls the slots in connection order and stops at the first that answers true; false when
    // none does or none is connected.
    struct CancelSignalHandling {
        using result_type = bool;
        template <typename InputIterator> bool operator()(InputIterator first, InputIterator last) const
        {
            for (; first != last; ++first)
                if (*first)
                    return true;
            return false;
        }
    };

    using UpdateSignal = boost::signals2::signal<void(std::weak_ptr<IFileShareController>, FSUpdateEvent)>;
    using FileInfoEventSignal = boost::signals2::signal<bool(FSFileInfoEvent, uint32_t), CancelSignalHandling>;
    using FileAddedSignal = boost::signals2::signal<void(std::weak_ptr<IFileShareController>, uint32_t)>;

    FileInfoUpdateNotifier();
    // Disconnects every observer.
    virtual ~FileInfoUpdateNotifier();
    FileInfoUpdateNotifier(const FileInfoUpdateNotifier&) = delete;
    FileInfoUpdateNotifier& operator=(const FileInfoUpdateNotifier&) = delete;

    // Connects the observer to the three signals (once, however often it is registered), has its
    // OnUpdate called with Initialize on the main thread, and calls OnObserverRegistered here.
    void RegisterObserver(const std::shared_ptr<IFileInfoUpdateObserver>& observer);
    void UnregisterObserver(const std::shared_ptr<IFileInfoUpdateObserver>& observer);

    void NotifyUpdate(std::weak_ptr<IFileShareController> controller, FSUpdateEvent event);
    // True when an observer handled the event.
    bool NotifyFileInfoEvent(FSFileInfoEvent event, uint32_t fileId);
    void NotifyFileAdded(std::weak_ptr<IFileShareController> controller, uint32_t fileId);

protected:
    // Calls the observer's OnRegistered.
    virtual void OnObserverRegistered(const std::shared_ptr<IFileInfoUpdateObserver>& observer);

private:
    void Disconnect(const IFileInfoUpdateObserver* observer);

    UpdateSignal m_updateSignal;
    FileInfoEventSignal m_fileInfoEventSignal;
    FileAddedSignal m_fileAddedSignal;

    std::mutex m_connectionsLock;
    std::map<const IFileInfoUpdateObserver*, std::vector<boost::signals2::connection>> m_connections;
};

} // namespace rddatatransceiver::FileSharing
