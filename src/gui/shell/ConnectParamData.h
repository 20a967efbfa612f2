// The plain record that the main window's facade fills before a connection that comes with its
// parameters ready-made (partner, password, mode name and quality), and its copy into a
// connection's parameters.
#pragma once

#include "session/TQualitySettingsStruct.h"

#include <cstdint>
#include <string>

namespace rdshared {
class CConnectParam;
}

namespace rdgui {

struct ConnectParamData {
    static constexpr std::size_t kTextCapacity = 256;
    // The quality mode that keeps the session's own quality settings.
    static constexpr int32_t kKeepSessionQuality = 4;

    // 1 remote control, 5 file transfer, 9 meeting.
    uint32_t connectionMode = 0;
    rdshared::TQualitySettingsStruct qualitySettings;
    int32_t origin = 1;
    uint32_t accessControlType = 9;
    int32_t openingValue = 0;
    uint64_t windowHandle = 0;
    bool flag1 = false;
    bool flag2 = false;
    wchar_t partnerId[kTextCapacity] = {};
    wchar_t password[kTextCapacity] = {};
    wchar_t secondText[kTextCapacity] = {};
    wchar_t thirdText[kTextCapacity] = {};
    uint32_t connectionValue = 0;

    // Keeps at most 255 characters, always terminated.
    static void CopyText(wchar_t (&target)[kTextCapacity], const std::wstring& text);
};

// Copies the record into the parameters: the quality settings only when the record's quality
// mode is not 4, announcing the change.
void ApplyConnectParamData(const ConnectParamData& data, rdshared::CConnectParam& params);

} // namespace rdgui
