// Control_StatusText for the GUI of one OS session: a line of the status bar by its string-table
// key, as information or as an error, with two texts that go with it.
#pragma once

#include <cstdint>
#include <string>

namespace rdnetwork {

// Kinds of a status text.
inline constexpr uint32_t kStatusTextInfo = 0;
inline constexpr uint32_t kStatusTextError = 2;

// Waits for a GUI that is not connected; nothing without an IPC server.
void SendStatusText(int32_t osSession, uint32_t kind, const std::string& textId, const std::wstring& first,
                    const std::wstring& second);
void SendStatusTextInfo(int32_t osSession, const std::string& textId, const std::wstring& first = {},
                        const std::wstring& second = {});
void SendStatusTextError(int32_t osSession, const std::string& textId, const std::wstring& first = {},
                         const std::wstring& second = {});

} // namespace rdnetwork
