// The tray notification of one send-file transfer as its connector keeps it: one record, updated
// and shown again for every report of the transfer. A presenter shows it; by default the main
// window's notification pool.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdgui {

struct SendFileNotificationRecord {
    static constexpr int32_t kTypeFileTransfer = 4;
    static constexpr int32_t kKindRunning = 1;
    static constexpr int32_t kKindFinished = 2;
    static constexpr int32_t kKindFailed = 3;

    int32_t flags = 0;
    // Milliseconds; 0 stays.
    int32_t timeout = 0;
    int32_t type = 0;
    std::wstring text;
    std::wstring title;
    // The file name of a running transfer.
    std::wstring detail;
    // The file URL to open when the notification is clicked.
    std::function<std::wstring()> openAction;
    std::function<void()> cancelAction;
    // The shown notification that an update reuses; 0 before it is first shown. The main
    // window's presenter keeps it on the main thread.
    int32_t notificationId = 0;
    int32_t kind = 0;
    int32_t value = 0;
    bool flag = false;

    using Presenter = std::function<void(const std::shared_ptr<SendFileNotificationRecord>&)>;
    // Empty restores the main window's.
    static void SetPresenter(Presenter presenter);
    static void Show(const std::shared_ptr<SendFileNotificationRecord>& record);
};

} // namespace rdgui
