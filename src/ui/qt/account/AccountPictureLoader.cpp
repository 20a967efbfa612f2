/*
 * Turns each picture request into a list of load blocks, runs them at once and hands each result
 * to the delegate. The blocks stay stored, so a change notification for the same account can
 * repeat the lookup with the same sizes and border. Notifications may arrive on any thread and are
 * moved to the main thread before they touch the request or the delegate.
 */
#include "ui/qt/account/AccountPictureLoader.h"

#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/account/AccountPictureInterface.h"
#include "ui/qt/kit/EventNotificationNames.h"

#include <QThread>

#include <functional>

namespace rdgui {

AccountPictureLoader::AccountPictureLoader(AccountPictureLoaderDelegate* delegate, AccountPictureInterface* bridge)
    : m_bridge(bridge ? *bridge : AccountPictureInterface::sharedInstance()), m_delegate(delegate)
{
    m_observer = NamedNotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kRDEventAccountPictureChangedNotification),
        [this](const QString&, const QVariantMap& userInfo) { accountPictureChangedNotification(userInfo); });
}

AccountPictureLoader::~AccountPictureLoader()
{
    *m_alive = false;
    // Waits for a report under way; queued calls find the loader gone.
    NamedNotificationCenter::defaultCenter().removeObserver(m_observer);
}

void AccountPictureLoader::loadAccountPictureForLoggedInAccount(int size, bool bordered)
{
    accountPictureWithLoadBlocks({[this, size, bordered] {
        uint32_t accountId = 0;
        const QImage image = m_bridge.accountPictureForLoggedInAccount(size, &accountId);
        // Set inside the block, so each reload also takes over the account signed in by then.
        // Without a contacts list it becomes 0.
        m_accountId = accountId;
        return AccountPictureLoaderContainer(image, size, bordered);
    }});
}

void AccountPictureLoader::loadAccountPictureForBuddyItem(const std::shared_ptr<CBListItem>& item, int size,
                                                          bool bordered)
{
    accountPictureWithLoadBlocks({[this, item, size, bordered] {
        uint32_t accountId = 0;
        const QImage image = m_bridge.accountPictureForBuddyItem(item, size, &accountId);
        // An item that is not a contact leaves the local ID at 0, so changes of the previously
        // shown account no longer reload this view.
        m_accountId = accountId;
        return AccountPictureLoaderContainer(image, size, bordered);
    }});
}

void AccountPictureLoader::loadAccountPictureForAccountId(uint32_t accountId, const QString& baseUrl, int size,
                                                          bool bordered)
{
    loadAccountPictureForAccountId(accountId, baseUrl, std::vector<int>{size}, bordered);
}

void AccountPictureLoader::loadAccountPictureForAccountId(uint32_t accountId, const QString& baseUrl,
                                                          const std::vector<int>& sizes, bool bordered)
{
    // Known in advance, so it is set before the blocks run. With an empty size list the ID still
    // changes, but there is nothing to load or reload.
    m_accountId = accountId;
    std::vector<LoadBlock> blocks;
    for (const int size : sizes)
        blocks.push_back([this, accountId, baseUrl, size, bordered] {
            return AccountPictureLoaderContainer(m_bridge.accountPicture(accountId, baseUrl, size), size, bordered);
        });
    accountPictureWithLoadBlocks(std::move(blocks));
}

void AccountPictureLoader::accountPictureWithLoadBlocks(std::vector<LoadBlock> blocks)
{
    m_loadBlocks = std::move(blocks);
    // A delegate may ask again while it is handed a result: run a copy.
    const std::vector<LoadBlock> running = m_loadBlocks;
    for (const LoadBlock& block : running) {
        AccountPictureLoaderContainer container = block();
        if (container.image().isNull())
            container.setPlaceholder(true);
        // Tested again for each block, because the delegate may have been cleared while it handled
        // the previous result.
        if (m_delegate)
            m_delegate->didLoadAccountPictureWithContainer(container);
    }
}

void AccountPictureLoader::accountPictureChangedNotification(const QVariantMap& userInfo)
{
    // A notification without the ID reads as 0, which matches only a loader whose own account ID
    // is 0.
    const uint32_t accountId = userInfo.value(QString::fromLatin1(kUserInfoAccountID)).toUInt();
    if (QThread::currentThread() != thread()) {
        // Through the program's main-thread queue, whose hand-over the thread checker sees; a
        // loader gone by then is not called.
        std::function<void()> reload = [this, alive = std::weak_ptr<bool>(m_alive), accountId] {
            // Two states are caught here: the flag is false once destruction has begun, and the
            // pointer is expired once the loader's members are gone. The check runs on the main
            // thread, just before the call.
            if (const auto living = alive.lock(); living && *living)
                Reload(accountId);
        };
        // Given without a move, so the function is still whole for the fallback: if the program's
        // queue refuses it, Qt's event queue for this object delivers it.
        if (!CMainThreadCall::Post(reload))
            QMetaObject::invokeMethod(this, std::move(reload), Qt::QueuedConnection);
        return;
    }
    Reload(accountId);
}

void AccountPictureLoader::Reload(uint32_t accountId)
{
    // Changes of other accounts are ignored, as are changes before the first request.
    if (accountId != m_accountId || m_loadBlocks.empty() || !m_delegate)
        return;
    // A copy again, since the delegate may start a new request from its callback and replace
    // m_loadBlocks during the loop.
    const std::vector<LoadBlock> running = m_loadBlocks;
    for (const LoadBlock& block : running) {
        // Handed over as it is: a picture that went away shows no placeholder here.
        const AccountPictureLoaderContainer container = block();
        if (m_delegate)
            m_delegate->didLoadAccountPictureWithContainer(container);
    }
}

} // namespace rdgui
