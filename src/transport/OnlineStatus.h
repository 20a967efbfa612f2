// What a program tells the person who started it about its way online: the keep-alive client
// reports each step (channel up, master or router not reached, channel lost) here, and the
// program's listener decides what to show. Nobody listens unless a program sets a listener.
#pragma once

#include <functional>
#include <string>

namespace rdasiolib {

// `online` is whether the keep-alive channel runs; `reason` says why, for a person to read
// ("master 127.0.0.1:5939 unreachable, retrying"). Called on the I/O worker. The listener gets
// the reason without control characters and cut to a few hundred characters: it names hosts
// that the master's answers give.
using OnlineStatusListener = std::function<void(bool online, const std::wstring& reason)>;

void SetOnlineStatusListener(OnlineStatusListener listener);
void ReportOnlineStatus(bool online, const std::wstring& reason);

} // namespace rdasiolib
