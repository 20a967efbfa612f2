// The data of one user notification (title, text, number, handlers). Every object is entered in a
// process-wide registry under a unique identifier when it is made and stays alive there until
// discard, so that an archived reference (the identifier alone) leads back to the live object.
// The notification pool makes, replaces and discards them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdgui {

class NotificationData : public std::enable_shared_from_this<NotificationData> {
public:
    using Handler = std::function<void()>;
    // Flag bit 0: the notification may reuse one that shows the same number.
    static constexpr uint32_t kFlagReusable = 1;
    // The type of the notifications that the pool's show operation posts.
    static constexpr int32_t kTypeTray = 3;

    // A new object with a new identifier and the time-out of the user defaults (milliseconds),
    // registered.
    static std::shared_ptr<NotificationData> init();
    ~NotificationData();
    NotificationData(const NotificationData&) = delete;
    NotificationData& operator=(const NotificationData&) = delete;

    // The archive of a reference: the identifier alone.
    std::string encode() const { return m_identifier; }
    // The registered object that the archive names; null when none is registered (any more).
    static std::shared_ptr<NotificationData> decode(const std::string& archive);
    // Leaves the registry; the object lives on only as long as others hold it.
    void discard();
    std::string description() const;

    // The registry: identifier to object, one for the process, safe from any thread.
    static std::size_t registeredCount();

    bool isContinous() const { return m_continous; }
    void setContinous(bool value) { m_continous = value; }
    // The picture as encoded image bytes; empty when there is none.
    const std::vector<uint8_t>& image() const { return m_image; }
    void setImage(std::vector<uint8_t> value) { m_image = std::move(value); }
    const std::wstring& actionButtonTitle() const { return m_actionButtonTitle; }
    void setActionButtonTitle(std::wstring value) { m_actionButtonTitle = std::move(value); }
    const std::string& identifier() const { return m_identifier; }
    const std::wstring& informativeText() const { return m_informativeText; }
    void setInformativeText(std::wstring value) { m_informativeText = std::move(value); }
    const std::wstring& title() const { return m_title; }
    void setTitle(std::wstring value) { m_title = std::move(value); }
    const std::string& accountPictureURL() const { return m_accountPictureURL; }
    void setAccountPictureURL(std::string value) { m_accountPictureURL = std::move(value); }
    uint32_t accountId() const { return m_accountId; }
    void setAccountId(uint32_t value) { m_accountId = value; }
    uint32_t iconType() const { return m_iconType; }
    void setIconType(uint32_t value) { m_iconType = value; }
    // 0: none, never matched.
    uint32_t notificationId() const { return m_notificationId; }
    void setNotificationId(uint32_t value) { m_notificationId = value; }
    uint32_t flags() const { return m_flags; }
    void setFlags(uint32_t value) { m_flags = value; }
    // Seconds; 0: it stays until closed.
    double notificationTimeout() const { return m_notificationTimeout; }
    void setNotificationTimeout(double value) { m_notificationTimeout = value; }
    int32_t notificationType() const { return m_notificationType; }
    void setNotificationType(int32_t value) { m_notificationType = value; }
    const Handler& actionHandler() const { return m_actionHandler; }
    void setActionHandler(Handler value) { m_actionHandler = std::move(value); }
    const Handler& closeHandler() const { return m_closeHandler; }
    void setCloseHandler(Handler value) { m_closeHandler = std::move(value); }
    // Empty: the notification has no cancel control.
    const Handler& cancelHandler() const { return m_cancelHandler; }
    void setCancelHandler(Handler value) { m_cancelHandler = std::move(value); }

private:
    NotificationData();
    struct Registry {
        std::mutex lock;
        std::map<std::string, std::shared_ptr<NotificationData>> objects;
    };
    static Registry& notificationDataPool();

    bool m_continous = false;
    std::vector<uint8_t> m_image;
    std::wstring m_actionButtonTitle;
    const std::string m_identifier;
    std::wstring m_informativeText;
    std::wstring m_title;
    std::string m_accountPictureURL;
    uint32_t m_accountId = 0;
    uint32_t m_iconType = 0;
    uint32_t m_notificationId = 0;
    uint32_t m_flags = 0;
    double m_notificationTimeout = 0;
    int32_t m_notificationType = 0;
    Handler m_actionHandler;
    Handler m_closeHandler;
    Handler m_cancelHandler;
};

} // namespace rdgui
