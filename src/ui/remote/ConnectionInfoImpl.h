// The texts of the connection information window, gathered once a tick from the session and,
// for a controlling session, from its remote desktop. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace rdshared {
class CServerClientBase;
}

namespace rdgui {

class CRemoteDesktop;
class CServerClientBaseGUI;

struct ConnectionInfoRecord {
    std::wstring fileTransfer;
    std::wstring remoteControl;
    std::wstring vpn;
    std::wstring controlRemoteRD;
    std::wstring blockRemoteInput;
    std::wstring changeSides;
    std::wstring viewScreen;
    std::wstring shareFiles;
    std::wstring connectionType;
    std::wstring duration;
    std::wstring traffic;
    std::wstring display;
    std::wstring partnerVersion;
};

class ConnectionInfoImpl {
public:
    // The partner's version text is its own word: shown cut to this and on one line.
    static constexpr std::size_t kMaxPartnerVersionLength = 32;

    // Fills the record; false when the session is over (gone, without a socket or its socket
    // closed, or without a side).
    static bool Update(ConnectionInfoRecord& record, const std::weak_ptr<CServerClientBaseGUI>& session,
                       const std::weak_ptr<CRemoteDesktop>& remoteDesktop);

    // "m:ss", or "h:mm:ss" from one hour on, since a start in monotonic milliseconds.
    static std::wstring CalculateDuration(uint32_t startMilliseconds);
    // The second traffic counter, " / ", the first; "" when the text cannot be built.
    static std::wstring CalculateTraffic(const rdshared::CServerClientBase& session);
    static std::wstring TrafficText(uint64_t first, uint64_t second);
    // "W×H×Bbpp" (", Q=n" added above 8 bits per pixel); the unknown-version text when any of
    // the four is 0.
    static std::wstring DisplayText(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t quality);
};

} // namespace rdgui
