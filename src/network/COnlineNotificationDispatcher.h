// Tells the master that this computer is online again after a partner restarted it during a
// session, so that the partner's side can reconnect, and registers the session's instant-support
// code again. The session logins leave a note for this in the process-wide client settings (the
// "Restore_Session_*" keys); the note is sent once the GUI's main window is up and this client is
// logged in, or erased once it is more than an hour old and nothing is due any more.
#pragma once

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdhelper {
class BCommand;
}

namespace rdnetwork {

class COnlineNotificationDispatcher : public std::enable_shared_from_this<COnlineNotificationDispatcher> {
public:
    // The online notification to the master: type 31, class 3.
    static constexpr uint8_t kNotificationType = 31;
    static constexpr uint8_t kNotificationClass = 3;
    static constexpr uint32_t kOnlineNotificationSubCommand = 15;
    // How long a note's token counts after the note was made.
    static constexpr int64_t kTokenLifetimeSeconds = 3600;

    struct Links {
        // Sends to the master under a client ID; the request number, 0 when nothing went out.
        // Empty: CSendCommandToMaster::SendBCommandToMaster.
        std::function<uint32_t(rdhelper::BCommand&, uint32_t clientId)> sendToMaster;
        // The UTC time in microseconds since 1970. Empty: the wall clock.
        std::function<int64_t()> utcNowMicroseconds;
    };

    // The process's dispatcher, made on first use with the default links. Any thread.
    static std::shared_ptr<COnlineNotificationDispatcher> GetInstance();
    // A dispatcher of its own, for tests.
    static std::shared_ptr<COnlineNotificationDispatcher> Create(Links links);

    ~COnlineNotificationDispatcher();
    COnlineNotificationDispatcher(const COnlineNotificationDispatcher&) = delete;
    COnlineNotificationDispatcher& operator=(const COnlineNotificationDispatcher&) = delete;

    // Watches "Is_Logged_In" of the process-wide client settings, replacing an earlier connection;
    // cut when the dispatcher goes.
    void ConnectSettings();

    // Sends the note's notification when one is due and the conditions hold, else erases an
    // expired note. With waitForLogin (the GUI's main window is up) this dispatcher waits for the
    // login from now on. True when a notification went out. Runs on the caller's thread.
    bool Send(bool waitForLogin);
    // Sends when the client is logged in under the ID the note was written for. The arguments are
    // not used: the settings are read afresh.
    void OnLoginStateChanged(const std::wstring& key, bool value);
    // Whether the note was made less than an hour ago (or at that very second); false for an empty
    // or unreadable time.
    bool IsTokenValid() const;

private:
    explicit COnlineNotificationDispatcher(Links links);

    const Links m_links;
    // Set by the first Send(true) and never cleared: the process's one dispatcher holds it.
    std::atomic<bool> m_waitForLogin{false};
    boost::signals2::scoped_connection m_loginConnection;
};

} // namespace rdnetwork
