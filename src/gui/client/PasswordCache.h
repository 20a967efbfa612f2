// The process-wide cache of the outgoing logins' status records by partner ID, so that a second
// connection to the same partner reuses what the first one proved itself with. Shared by the
// login threads and the thread that turns the cache off; every access takes one lock. A look-up
// hands out a copy, so that no login changes what the cache or another login holds. A record
// wipes its secrets when its last holder lets go; the process's exit clears the cache.
#pragma once

#include <boost/signals2/connection.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace rdhelper {
class ISettings;
}

namespace rdgui {

struct PasswordDialogStatus;

class PasswordCache {
public:
    static PasswordCache& Instance();

    ~PasswordCache();

    // A copy of the entry for the partner's own use; null when the partner ID has none.
    std::shared_ptr<PasswordDialogStatus> Find(const std::wstring& partnerId);
    // Replaces an older entry.
    void Put(const std::wstring& partnerId, std::shared_ptr<PasswordDialogStatus> status);
    void Clear();
    std::size_t Size();
    // Empties the cache whenever these settings turn "CachePasswords" off, whether or not a login
    // runs. One subscription for the process: a later call replaces it, null ends it.
    void FollowCachingSetting(const std::shared_ptr<rdhelper::ISettings>& settings);

private:
    std::mutex m_lock;
    std::map<std::wstring, std::shared_ptr<PasswordDialogStatus>> m_entries;
    boost::signals2::scoped_connection m_cachingSetting;
};

} // namespace rdgui
