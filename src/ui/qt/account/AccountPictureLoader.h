// What a view that shows a person owns to get that person's picture: it asks by account, by the
// signed-in account or by a contacts-list item, in one or more sizes, and gets each result as a
// container, the placeholder while the cache has no picture. Whenever a picture of the account it
// last asked for changes, it asks again and hands the new results over (reports from other
// threads come to the main thread through a queued call). Main thread; the delegate is called on
// it, synchronously, and must outlive the loader.
#pragma once

#include "ui/qt/account/AccountPictureLoaderContainer.h"
#include "ui/qt/kit/NamedNotificationCenter.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace rdgui {

class AccountPictureInterface;
class CBListItem;

class AccountPictureLoaderDelegate {
public:
    virtual ~AccountPictureLoaderDelegate() = default;
    virtual void didLoadAccountPictureWithContainer(const AccountPictureLoaderContainer& container) = 0;
};

class AccountPictureLoader : public QObject {
    Q_OBJECT
public:
    using LoadBlock = std::function<AccountPictureLoaderContainer()>;

    // The bridge defaults to the program's one.
    explicit AccountPictureLoader(AccountPictureLoaderDelegate* delegate, AccountPictureInterface* bridge = nullptr);
    ~AccountPictureLoader() override;

    void loadAccountPictureForLoggedInAccount(int size, bool bordered);
    void loadAccountPictureForBuddyItem(const std::shared_ptr<CBListItem>& item, int size, bool bordered);
    void loadAccountPictureForAccountId(uint32_t accountId, const QString& baseUrl, int size, bool bordered);
    // One result for each size, in their order.
    void loadAccountPictureForAccountId(uint32_t accountId, const QString& baseUrl, const std::vector<int>& sizes,
                                        bool bordered);
    // Replaces the previous request and runs the blocks; a result without image becomes the
    // placeholder.
    void accountPictureWithLoadBlocks(std::vector<LoadBlock> blocks);

    uint32_t accountId() const { return m_accountId; }
    void setAccountId(uint32_t accountId) { m_accountId = accountId; }
    AccountPictureLoaderDelegate* delegate() const { return m_delegate; }
    void setDelegate(AccountPictureLoaderDelegate* delegate) { m_delegate = delegate; }

private:
    // Any thread.
    void accountPictureChangedNotification(const QVariantMap& userInfo);
    void Reload(uint32_t accountId);

    AccountPictureInterface& m_bridge;
    AccountPictureLoaderDelegate* m_delegate = nullptr;
    uint32_t m_accountId = 0;
    std::vector<LoadBlock> m_loadBlocks;
    NamedNotificationCenter::ObserverId m_observer = 0;
    // False once the loader is being destroyed; calls queued for it check it on the main thread.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace rdgui
