// The option bits of the signed-in account, shared by every copy of its record: the server's
// mask, the user's changes that are not stored on the server yet, and a signal after every change.
// Bit 0 is mirrored into the user setting the partner-request check reads. Read from any thread.
#pragma once

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <mutex>

namespace rdbuddytypes {

class AccountOptions {
public:
    static constexpr uint32_t kOnlyPartnersCanSeeMe = 0x01;
    static constexpr uint32_t kHideOfflinePartnersInOwnGroup = 0x02;
    static constexpr uint32_t kNoNotifyOnMessage = 0x04;
    static constexpr uint32_t kNoNotifyOnPartnerSignIn = 0x08;
    static constexpr uint32_t kLogSessionToConsole = 0x20;
    static constexpr uint32_t kNoCommentAfterSession = 0x40;
    static constexpr uint32_t kHideInfoViewAlertSection = 0x80;

    // The whole mask; `modified` false is the server's mask, which leaves nothing to store.
    void Set(uint32_t mask, bool modified);
    void SetBits(uint32_t mask);
    void ClearBits(uint32_t mask);
    bool IsModified() const;
    // With `clearModified`, the mask counts as stored from now on.
    uint32_t GetFlags(bool clearModified);

    bool OnlyPartnersCanSeeMe() const { return Has(kOnlyPartnersCanSeeMe); }
    bool OfflinePartnersInOwnGroup() const { return !Has(kHideOfflinePartnersInOwnGroup); }
    bool NotifyOnMessage() const { return !Has(kNoNotifyOnMessage); }
    bool NotifyOnPartnerSignIn() const { return !Has(kNoNotifyOnPartnerSignIn); }
    bool LogSessionToConsole() const { return Has(kLogSessionToConsole); }
    bool CommentAfterSession() const { return !Has(kNoCommentAfterSession); }
    bool InfoViewAlertSectionShown() const { return !Has(kHideInfoViewAlertSection); }

    // After every Set, SetBits and ClearBits, also when nothing changed. Runs on the changing
    // thread with the lock held, which is recursive: a slot may read the options again.
    boost::signals2::signal<void()> changed;

private:
    bool Has(uint32_t bit) const;
    // The new mask is (mask & keep) | add.
    void Replace(uint32_t keep, uint32_t add, bool modified);

    mutable std::recursive_mutex m_lock;
    uint32_t m_mask = 0;
    bool m_modified = false;
};

} // namespace rdbuddytypes
