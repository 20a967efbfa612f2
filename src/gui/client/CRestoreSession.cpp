#include "gui/client/CRestoreSession.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/client/SessionManagerClient.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "session/CConnectParam.h"
#include "session/CGUIStateBeacon.h"
#include "session/CGUIStateBeaconCommon.h"
#include "session/IMessageBox.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/IDialogViews.h"

#include <string>
#include <utility>

namespace rdgui {

namespace LogLevel = rdhelper::LogLevel;

namespace {

constexpr uint32_t kRestoreConnectionMode = 1;
constexpr uint32_t kRestoreAuthenticationType = 6;
constexpr int kRestoreButtonOption = 2;
constexpr int kRestoreQuestionIcon = 1;
constexpr int kRestoreCancelButton = 1;

bool StartRestoreWithSessionManager(
    const std::shared_ptr<rdshared::CConnectParam> &params,
    const std::shared_ptr<rdclientbase::CGUIStateBeacon> &beacon) {
  const auto manager = SessionManagerClient::getInstance();
  if (!manager) {
    RD_LOG(LogLevel::Warning,
           L"CRestoreSession::RestoreConnection: no session manager");
    return false;
  }
  return manager->StartConnection(params, beacon, {});
}

void PostRestoreAfter(std::chrono::milliseconds delay,
                      std::function<void()> function) {
  auto *service = rdhelper::CIOService::GetIOService();
  if (!service) {
    CMainThreadCall::Post(std::move(function));
    return;
  }
  // The wait's handler keeps its own timer alive until it has run.
  auto timer = std::make_shared<rdhelper::CDeadlineTimer>(*service);
  timer->ExpiresAfter(delay);
  timer->AsyncWait([timer, function = std::move(function)](
                       const boost::system::error_code &error) mutable {
    if (!error)
      CMainThreadCall::Post(std::move(function));
  });
}

} // namespace

CRestoreSession &CRestoreSession::GetInstance() {
  static std::once_flag once;
  static CRestoreSession *instance = nullptr;
  // Never destroyed: boxes and delayed restores may still call it at exit.
  std::call_once(once, [] { instance = new CRestoreSession(); });
  return *instance;
}

CRestoreSession::CRestoreSession(ConnectionStarter starter,
                                 DelayedPost delayedPost)
    : m_starter(starter ? std::move(starter)
                        : ConnectionStarter(StartRestoreWithSessionManager)),
      m_delayedPost(delayedPost ? std::move(delayedPost)
                                : DelayedPost(PostRestoreAfter)) {}

CRestoreSession::~CRestoreSession() = default;

std::shared_ptr<CRestoreSession::SRestoreSessionSettings> &
CRestoreSession::RecordLocked(uint32_t partnerId) {
  auto &record = m_records[partnerId];
  if (!record)
    record = std::make_shared<SRestoreSessionSettings>();
  return record;
}

std::shared_ptr<rdshared::IMessageBox>
CRestoreSession::ShowWaitQuestion(uint32_t partnerId) {
  const auto views = IDialogViews::Registered();
  auto box = views ? views->CreateMessageBox() : nullptr;
  if (!box)
    return nullptr;
  box->SetTitle(GetLocalizedWString(L"IDS_QUESTION_WAIT_FOR_REBOOT_TITLE"));
  box->SetMessage(GetLocalizedWString(L"IDS_QUESTION_WAIT_FOR_REBOOT"));
  box->SetDefaultButton(
      GetLocalizedWString(L"IDS_QUESTION_WAIT_FOR_REBOOT_ACCEPT"),
      [this, partnerId] { OnWaitQuestionAnswer(partnerId, kAnswerWait); },
      kRestoreButtonOption);
  box->SetAlternateButton(
      GetLocalizedWString(L"IDS_CANCEL"),
      [this, partnerId] { OnWaitQuestionAnswer(partnerId, kAnswerCancel); },
      kRestoreButtonOption);
  box->SetIcon(kRestoreQuestionIcon);
  box->SetCancelButton(kRestoreCancelButton);
  box->Show();
  return box;
}

void CRestoreSession::ShowRestoreQuestion(std::function<void()> restore) {
  const auto views = IDialogViews::Registered();
  const auto box = views ? views->CreateMessageBox() : nullptr;
  if (!box)
    return;
  box->SetTitle(GetLocalizedWString(L"IDS_QUESTION_RESTORE_SESSION_TITLE"));
  box->SetMessage(GetLocalizedWString(L"IDS_QUESTION_RESTORE_SESSION"));
  box->SetDefaultButton(
      GetLocalizedWString(L"IDS_QUESTION_RESTORE_SESSION_ACCEPT"),
      std::move(restore), kRestoreButtonOption);
  box->SetAlternateButton(GetLocalizedWString(L"IDS_CANCEL"), {},
                          kRestoreButtonOption);
  box->SetCancelButton(kRestoreCancelButton);
  box->Show();
  if (const auto handler = MessageBoxHandlerInstance.Get())
    handler->AddMessageBox(box);
}

void CRestoreSession::WaitForRestore(
    uint32_t partnerId, uint32_t restoreToken, uint32_t ask,
    const rdhelper::SupportSessionIdentifier &supportSession,
    int32_t identifierFlags, rdhelper::LogRepeatLimiter *limiter) {
  if (ask & 1u) {
    const auto box = ShowWaitQuestion(partnerId);
    std::shared_ptr<rdshared::IMessageBox> earlier;
    {
      std::lock_guard lock(m_recordsMutex);
      earlier = std::exchange(RecordLocked(partnerId)->questionBox, box);
    }
    if (earlier && earlier->IsShown())
      earlier->Close();
  }
  {
    std::lock_guard lock(m_recordsMutex);
    auto &record = *RecordLocked(partnerId);
    record.askUser = int32_t(ask);
    record.restoreToken = restoreToken;
    record.waitStart = Clock::now();
    record.state = StateWaiting;
    record.supportSession = supportSession;
    record.identifierFlags = identifierFlags;
  }
  RD_LOG_LIMITED_IF(limiter,
                    L"RestoreSession: Wait for online notification from",
                    LogLevel::Info,
                    L"RestoreSession: Wait for online notification from " +
                        std::to_wstring(partnerId));
}

void CRestoreSession::DropWait(uint32_t partnerId) {
  std::shared_ptr<rdshared::IMessageBox> box;
  {
    std::lock_guard lock(m_recordsMutex);
    const auto found = m_records.find(partnerId);
    if (found == m_records.end())
      return;
    box = found->second->questionBox;
    m_records.erase(found);
  }
  if (box && box->IsShown())
    box->Close();
  RD_LOG(LogLevel::Info, L"RestoreSession: no longer waiting for " +
                             std::to_wstring(partnerId) +
                             L", the session was ended here");
}

void CRestoreSession::OnWaitQuestionAnswer(uint32_t partnerId, int button) {
  std::lock_guard lock(m_recordsMutex);
  const auto found = m_records.find(partnerId);
  if (found == m_records.end())
    return;
  if (button == kAnswerWait)
    found->second->state = StateAccepted;
  else if (button == kAnswerCancel)
    found->second->state = StateNew;
}

void CRestoreSession::OnPartnerOnline(uint32_t partnerId, bool online) {
  std::shared_ptr<SRestoreSessionSettings> record;
  SRestoreSessionSettings values;
  {
    std::lock_guard lock(m_recordsMutex);
    const auto found = m_records.find(partnerId);
    if (found == m_records.end()) {
      RD_LOG(LogLevel::Warning, L"RestoreSession: Received unexpected online "
                                L"notification from RD-Id: " +
                                    std::to_wstring(partnerId));
      return;
    }
    record = found->second;
    // The session's thread may write the record again; work on what it holds
    // now.
    record->supportSessionOnline = online;
    values = *record;
  }
  if (values.questionBox)
    values.questionBox->Close();
  values.questionBox.reset();
  RD_LOG(LogLevel::Info, L"RestoreSession: Received online notification");

  bool inTime = values.restoreToken == 0;
  if (!inTime && values.waitStart) {
    const auto now = Clock::now();
    inTime = now >= *values.waitStart && now < *values.waitStart + kTokenWindow;
  }
  if (inTime) {
    auto restore = [this, partnerId, values] {
      RestoreConnection(partnerId, values.restoreToken, values.supportSession,
                        values.identifierFlags, values.supportSessionOnline);
    };
    if (values.state == StateAccepted)
      ShowRestoreQuestion(std::move(restore));
    else if (values.state == StateWaiting)
      m_delayedPost(kAutomaticRestoreDelay, std::move(restore));
  }

  std::lock_guard lock(m_recordsMutex);
  // A reboot notice that came meanwhile made the record wait afresh: keep it.
  const auto found = m_records.find(partnerId);
  if (found != m_records.end() && found->second == record &&
      record->waitStart == values.waitStart)
    m_records.erase(found);
}

void CRestoreSession::RestoreConnection(
    uint32_t partnerId, uint32_t restoreToken,
    const rdhelper::SupportSessionIdentifier &supportSession,
    int32_t identifierFlags, bool online) {
  std::wstring destination;
  if (supportSession.GetNumber() != 0 && online) {
    destination = supportSession.ToString();
    RD_LOG(LogLevel::Info, L"CRestoreSession::RestoreConnection: Restoring "
                           L"InstantSupport-Session");
  } else {
    destination = std::to_wstring(partnerId);
    RD_LOG(
        LogLevel::Info,
        L"CRestoreSession::RestoreConnection: Restoring RemoteControl-Session");
  }
  const auto params = rdshared::CConnectParam::CreateForOutgoing(
      destination, kRestoreConnectionMode, SessionManagerClient::getInstance());
  params->Outgoing.RestoreFlag = 1;
  params->Outgoing.AuthenticationType = kRestoreAuthenticationType;
  params->RestoreSessionToken = restoreToken;
  if (online) {
    params->SupportSessionID = supportSession;
    params->Outgoing.IdentifierFlags = identifierFlags;
  }
  const auto beacon = std::make_shared<rdshared::CGUIStateBeaconCommon>(
      rdclientbase::CGUIStateBeacon::kKindConnecting,
      rdclientbase::CGUIStateBeacon::GetSBPConnectingDetail(
          int32_t(kRestoreConnectionMode)),
      true);
  m_starter(params, beacon);
}

std::optional<CRestoreSession::SRestoreSessionSettings>
CRestoreSession::FindRecord(uint32_t partnerId) const {
  std::lock_guard lock(m_recordsMutex);
  const auto found = m_records.find(partnerId);
  if (found == m_records.end())
    return std::nullopt;
  SRestoreSessionSettings copy = *found->second;
  copy.questionBox.reset();
  return copy;
}

} // namespace rdgui
