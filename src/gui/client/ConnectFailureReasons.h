// What the controlling side shows when the network side could not reach the partner: the reason
// word of the connect answer becomes a localised message, a status line and a box. The login
// client calls DisplayConnectErrorMessage on its own thread when its connect request fails.
#pragma once

#include <cstdint>
#include <string>

namespace rdshared {
class CConnectParam;
}

namespace rdgui {

class ConnectFailureReasons {
public:
    // The status line's key and the box's texts.
    static constexpr const wchar_t* kStatusKey = L"IDS_NO_CONNECTION_ERROR";
    static constexpr const wchar_t* kBoxTitleKey = L"IDS_UNABLE_TO_CONNECT";
    static constexpr const wchar_t* kUnknownKey = L"IDS_STATUS_MSG_NOROUTE_Unknown";
    // Status levels: a failure, and a failure of the keep-alive kind (or of an unknown reason).
    static constexpr uint32_t kLevelFailure = 2;
    static constexpr uint32_t kLevelKeepAlive = 3;
    // A block ends after the seconds the reason names plus this, so the minute shown is never early.
    static constexpr int64_t kBlockMarginSeconds = 59;

    struct Message {
        std::wstring text;
        bool keepAlive = false;
    };

    // The key of the reason's message: the first exact match of the table, else kUnknownKey.
    static std::wstring KeyFor(const std::wstring& reason);
    // Whether the reason counts as a lost keep-alive (unknown reasons do).
    static bool IsKeepAliveKind(const std::wstring& reason);
    // The seconds until a "TimeoutBlock" reason's block ends, margin included.
    static int64_t BlockDelaySeconds(const std::wstring& reason);
    // The localised text of the reason, with the partner ID or the block's end (local time, from
    // nowSeconds since 1970) put in; empty when its text cannot be formatted.
    static Message MessageFor(const std::wstring& reason, const std::wstring& partnerId, int64_t nowSeconds);

    // Sends the status line and shows the box for the reason, with the partner ID of the
    // parameters; nothing while the IPC link, the main window or the message-box handler is missing.
    static void DisplayConnectErrorMessage(const std::wstring& reason, const rdshared::CConnectParam& params);
};

} // namespace rdgui
