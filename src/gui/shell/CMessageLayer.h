// The messages that the servers define: the interface process asks the master for them by ID,
// keeps the valid ones in a process-wide store, tells subscribers when one arrives, and shows one
// on request by its display type (a box with its buttons, an automatic action, or only data).
// There are no instances: every operation works on the process-wide tables.
#pragma once

#include "gui/shell/CButtonPropertiesType.h"
#include "gui/shell/MessageParameters.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rdgui {

class IMasterMessageHandler;

class CMessageLayer {
public:
    enum ShowMessageFromID_Result : int32_t { Shown = 1, InvalidId = 2, NotAvailable = 3, NotShown = 4 };

    using Placeholders = std::map<std::wstring, std::wstring>;
    using ResultCallback = std::function<void(rdhelper::CButtonPropertiesType::ButtonAction action, bool byTimer)>;
    // Called once when nothing the showing left open remains: at once, unless a box was shown,
    // then when that box reports, whatever was pressed. Lets a caller bound what it has open.
    using GoneCallback = std::function<void()>;

    // The master message request: class 3, type 38, to the service, answered within 10 s.
    static constexpr uint8_t kRequestType = 38;
    static constexpr uint32_t kRequestTimeoutSeconds = 10;
    static constexpr uint8_t kRequestParamId = 1;
    static constexpr uint8_t kRequestParamLanguage = 2;
    static constexpr uint8_t kRequestParamCountry = 3;
    static constexpr uint8_t kRequestParamClientId = 4;
    static constexpr uint8_t kRequestParamVersion = 5;
    static constexpr uint8_t kRequestParamModule = 6;

    // The master message command.
    static constexpr uint8_t kParamText = 8;
    static constexpr uint8_t kParamTitle = 20;
    static constexpr uint8_t kParamSuppressImmediateDisplay = 21;
    static constexpr uint8_t kParamText22 = 22;
    static constexpr uint8_t kParamDisplayType = 23;
    static constexpr uint8_t kParamBrowserUrl = 24;
    static constexpr uint8_t kParamDontShowAgain = 25;
    static constexpr uint8_t kParamMessageId = 26;
    static constexpr uint8_t kParamText27 = 27;
    static constexpr uint8_t kParamButtons = 28;
    static constexpr uint8_t kParamValue29 = 29;
    static constexpr uint8_t kParamMode = 30;
    static constexpr uint8_t kParamText31 = 31;
    static constexpr uint8_t kParamBrowserHeight = 32;
    static constexpr uint8_t kParamBrowserWidth = 33;
    static constexpr uint8_t kParamDisplayCondition = 35;
    static constexpr uint32_t kModeSave = 1;
    static constexpr uint32_t kModeDisplay = 2;

    // Reply callback results.
    static constexpr uint32_t kReplyAnswered = 0;
    static constexpr uint32_t kReplyTimedOut = 1;
    static constexpr uint32_t kReplyCanceled = 2;

    // The IDs a message may have; the store holds one entry per ID.
    static constexpr int32_t kFirstMessageId = 1;
    static constexpr int32_t kLastMessageId = 44;
    // Longest text of a message (each text, button captions and parameters included), in
    // characters; a command with a longer one is dropped.
    static constexpr std::size_t kMaxTextLength = 8192;
    static constexpr int32_t kMaxBrowserSize = 5000;
    // The login state the account sets after a successful account login.
    static constexpr int32_t kAccountLoggedIn = 4;
    // The session-information value that asks for no session messages.
    static constexpr int32_t kNoSessionMessages = 10802;
    static constexpr const wchar_t* kLoggedInKey = L"Is_Logged_In";
    static constexpr const wchar_t* kClientIdKey = L"ClientIdOfSession";
    static constexpr const wchar_t* kDontShowAgainPrefix = L"MsgBoxDontShow\\ML";

    // Starts the layer: follows the login settings and requests the start-up messages when
    // logged in. On the main thread; a second call replaces the first one's connections.
    static void Init();

    static void RequestMessage(int32_t id, bool force);
    static void RequestStartupMessages();
    static void RequestSessionMessages(int32_t value);
    // The reply to a request (result 0 answered, 1 time-out, 2 canceled), or an unrequested
    // message of mode 2 with result 0.
    static void DisplayBCommandMessage(const std::shared_ptr<rdhelper::BCommand>& command, uint32_t result);
    // Parses and stores one message; a command that fails the parse rules leaves the store alone.
    static void SaveMessage(const rdhelper::BCommand& command);

    static void GetMessageParametersFromBCommand(const rdhelper::BCommand& command, MessageParameters& message);
    static bool IsValidMessage(const MessageParameters& message);
    static bool IsValidUrl(const std::wstring& url);
    // Every backslash-n pair becomes a line feed.
    static void ConvertLineBreaks(std::wstring& text);
    // A short code of the module type, empty for the module types without one.
    static std::wstring GetModuleCode(uint32_t moduleType);

    static bool IsMessageAvailable(int32_t id);
    // The text of an available message, else empty.
    static std::wstring GetMessageText(int32_t id);
    // The stored entry of the ID (valid or not), if there is one.
    static std::optional<MessageParameters> GetStoredMessage(int32_t id);

    // The handler is held weakly; dropping or disconnecting the connection ends the subscription.
    static boost::signals2::connection Subscribe(const std::shared_ptr<IMasterMessageHandler>& handler, int32_t id,
                                                 bool requestIfMissing);

    static void OnLoginSettingChanged();
    static void OnAccountLoginStateChanged(int32_t state);

    // Showing.
    static ShowMessageFromID_Result ShowMessageFromID(int32_t id, const Placeholders& placeholders,
                                                      const ResultCallback& callback, const GoneCallback& gone = {});
    // True when shown or counted as shown. Replaces the placeholders in the record it is given.
    static bool ShowSpecificMessage(MessageParameters& message, const Placeholders& placeholders,
                                    const ResultCallback& callback);
    static Placeholders BuildDefaultPlaceholders();
    static void ReplacePlaceholders(MessageParameters& message, const Placeholders& placeholders);
    // False when the box could not be handed to the process's message-box handler.
    static bool ShowMessageBox(const std::wstring& title, const MessageParameters& message, const std::wstring& key,
                               const std::vector<rdhelper::CButtonPropertiesType::ButtonProperties>& buttons,
                               const ResultCallback& callback, const GoneCallback& gone = {});
    // The local function of the button's action; empty for actions that have none.
    static std::function<void()> CreateButtonAction(const rdhelper::CButtonPropertiesType::ButtonProperties& button);
    // The press of a box button: the callback gets the action recorded for it, if any.
    static void OnMessageBoxResult(const std::map<int, uint32_t>& actions, const ResultCallback& callback, int button,
                                   bool byTimer);
    static void RunAutoAction(const MessageParameters& message);
    static void OpenUrl(const std::wstring& url);
    static bool IsUnhandledResult(ShowMessageFromID_Result result);
    static std::wstring DontShowAgainKey(int32_t id);
    // The box button (0 to 3) that a button number (1 to 4) fills; -1 for other numbers.
    static int BoxButtonIndex(uint32_t buttonNumber);

    // Tests: empties the store and the subscriber table and drops the setting connections.
    static void ResetForTesting();

private:
    enum class ShowOutcome { Shown, NotShown, NoHandler };
    static ShowOutcome ShowSpecific(MessageParameters& message, const Placeholders& placeholders,
                                    const ResultCallback& callback, const GoneCallback& gone = {});
    static ShowMessageFromID_Result ShowFromID(int32_t id, const Placeholders& placeholders,
                                               const ResultCallback& callback, bool offerToAds,
                                               const GoneCallback& gone = {});
    // The parse rules that a received command must meet to be kept or shown; logs why not.
    static std::optional<MessageParameters> Accept(const rdhelper::BCommand& command, const wchar_t* where);
    static void Notify(int32_t id);
};

} // namespace rdgui
