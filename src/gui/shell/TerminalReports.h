// Lines for the person at the terminal that started the program: the log's path, this computer's
// ID, each change between online and offline, the partners' events. The I/O worker, the login and
// session threads and the main thread write them. The stop's line is the last: what the shutdown
// itself ends is no news, and a report already on its way must not follow it.
#pragma once

#include <cstdint>
#include <string>

namespace rdgui {

// One line to stdout, flushed; with last, no later line is let out.
void Say(const std::string& line, bool last = false);
// "this computer's ID is", once per ID; 0 is none.
void SayId(int32_t id);
// Each change between online and offline once, with its reason; the keep-alive client reports
// every retry, which would repeat the same line every few seconds. A final status (the stop) is
// the last line said.
void SayOnlineStatus(bool online, const std::wstring& reason, bool final = false);
// The log file's path, unless the logger has no folder at all (it has said so on stderr).
void SayLogFile();

// Once the stop has begun, a second stop signal ends the process at once, as a person who presses
// Ctrl-C again expects, with the shell's status for death by that signal (130 for SIGINT, 143 for
// SIGTERM). The signals must be blocked in every thread; a thread of its own waits for them.
void EndAtOnceOnSecondSignal();
// The same end for a second signal that the event loop read: the line, then the exit.
[[noreturn]] void EndAtOnceForSignal(int signal);

} // namespace rdgui
