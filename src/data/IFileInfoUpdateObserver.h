// What a file-share controller's notifier tells an observer (the interface's file-box list). An
// observer is called on whatever thread its controller reports from; only the Initialize update
// of a registration comes on the main thread.
#pragma once

#include "data/FileShareEvents.h"

#include <cstdint>
#include <memory>

namespace rddatatransceiver::FileSharing {

class IFileShareController;

class IFileInfoUpdateObserver {
public:
    virtual ~IFileInfoUpdateObserver() = default;

    // The controller may be empty (Initialize).
    virtual void OnUpdate(std::weak_ptr<IFileShareController> controller, FSUpdateEvent event) = 0;
    // True when the observer handled the event; the observers after it are then not asked.
    virtual bool OnFileInfoEvent(FSFileInfoEvent event, uint32_t fileId) = 0;
    // A file became visible.
    virtual void OnFileAdded(std::weak_ptr<IFileShareController> controller, uint32_t fileId) = 0;
    virtual void OnRegistered() = 0;
};

} // namespace rddatatransceiver::FileSharing
