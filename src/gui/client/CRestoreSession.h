// Waits for the partner of a session that ended for the partner's reboot to
// come back online, and then connects to it again by itself: to its ID, or to
// the instant-support session it belonged to. One waiting record per partner;
// the user may be asked first whether to wait and, once the partner is back,
// whether to reconnect. A restore token is good for one hour from the reboot
// notice, measured on the monotonic clock so that a change of the wall clock
// does not stretch it.
#pragma once

#include "core/GenericSessionIdentifier.h"
#include "platform/MonotonicClock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace rdhelper {
class LogRepeatLimiter;
}

namespace rdshared {
class CConnectParam;
class IMessageBox;
} // namespace rdshared

namespace rdclientbase {
class CGUIStateBeacon;
}

namespace rdgui {

class CRestoreSession {
public:
  using Clock = rdplatform::MonotonicClock;

  enum State : int32_t {
    StateNew = 1, // new, or the user declined to wait
    StateAccepted =
        2, // the user accepted to wait: ask again before reconnecting
    StateWaiting = 3, // waiting without an answer: reconnect by itself
  };
  // The answers bound to the wait question's buttons.
  static constexpr int kAnswerWait = 1;
  static constexpr int kAnswerCancel = 2;
  // How long a restore token stays good after the reboot notice.
  static constexpr std::chrono::hours kTokenWindow{1};
  // The pause between the online notification and a restore nobody is asked
  // about.
  static constexpr std::chrono::milliseconds kAutomaticRestoreDelay{1000};

  struct SRestoreSessionSettings {
    int32_t askUser = 0;
    int32_t state = StateNew;
    std::shared_ptr<rdshared::IMessageBox> questionBox;
    uint32_t restoreToken = 0;
    std::optional<Clock::time_point> waitStart;
    rdhelper::SupportSessionIdentifier supportSession;
    int32_t identifierFlags = 0;
    bool supportSessionOnline = false;
  };

  // Starts the connection; the default is the process-wide session manager's
  // StartConnection.
  using ConnectionStarter = std::function<bool(
      const std::shared_ptr<rdshared::CConnectParam> &,
      const std::shared_ptr<rdclientbase::CGUIStateBeacon> &)>;
  // Runs the function on the main thread once the delay has passed.
  using DelayedPost =
      std::function<void(std::chrono::milliseconds, std::function<void()>)>;

  // The process-wide instance, made on the first call.
  static CRestoreSession &GetInstance();

  // Empty functions take the defaults; tests give their own instead.
  explicit CRestoreSession(ConnectionStarter starter = {},
                           DelayedPost delayedPost = {});
  ~CRestoreSession();
  CRestoreSession(const CRestoreSession &) = delete;
  CRestoreSession &operator=(const CRestoreSession &) = delete;

  // The partner's reboot notice, on the session's thread: the lowest bit of
  // `ask` shows the wait question, which replaces one still shown for the same
  // partner. The session's limiter keeps a partner repeating its notice from
  // filling the log.
  void WaitForRestore(uint32_t partnerId, uint32_t restoreToken, uint32_t ask,
                      const rdhelper::SupportSessionIdentifier &supportSession,
                      int32_t identifierFlags,
                      rdhelper::LogRepeatLimiter *limiter = nullptr);
  // Forgets the partner's wait and closes its question: the session it was
  // announced in was ended on this side, not by the reboot.
  void DropWait(uint32_t partnerId);
  // The wait question's answer, on the main thread; answers other than wait and
  // cancel do nothing.
  void OnWaitQuestionAnswer(uint32_t partnerId, int button);
  // The partner's online notification, on the main thread: restores (or asks
  // to) when the record's state and token window allow, and forgets the record
  // in every case.
  void OnPartnerOnline(uint32_t partnerId, bool online);
  // Starts the new connection: to the support session when it has a number and
  // the partner said so, else to the partner's ID.
  void
  RestoreConnection(uint32_t partnerId, uint32_t restoreToken,
                    const rdhelper::SupportSessionIdentifier &supportSession,
                    int32_t identifierFlags, bool online);

  // A copy of the partner's record, without its box; empty when there is none.
  std::optional<SRestoreSessionSettings> FindRecord(uint32_t partnerId) const;

private:
  std::shared_ptr<SRestoreSessionSettings> &RecordLocked(uint32_t partnerId);
  std::shared_ptr<rdshared::IMessageBox> ShowWaitQuestion(uint32_t partnerId);
  void ShowRestoreQuestion(std::function<void()> restore);

  const ConnectionStarter m_starter;
  const DelayedPost m_delayedPost;
  std::map<uint32_t, std::shared_ptr<SRestoreSessionSettings>> m_records;
  mutable std::mutex m_recordsMutex;
};

} // namespace rdgui
