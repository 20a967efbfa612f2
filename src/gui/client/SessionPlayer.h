// Plays a recorded session file (.rds) in the controlling side's player mode: the file's commands
// go to a client session of mode 7 at their recorded pace, so that its remote-control window shows
// the recorded screen. The start-up opens the file that the user default "PlayRecording" names.
// Once the file is played the window keeps its last picture until the person closes it.
#pragma once

#include "core/CEvent.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace rdgui {

class CClient;
class RecordedSessionReader;
class SessionManagerClient;

class SessionPlayer : public std::enable_shared_from_this<SessionPlayer> {
public:
    static constexpr const char* kUserDefaultKey = "PlayRecording";
    // The player's session IDs lie above those the network side gives out.
    static constexpr uint32_t kFirstSessionId = 0x7f000000;

    using Report = std::function<void(const std::string& sentence)>;

    // The file opened and its header read; empty with a sentence in `problem` when it cannot be
    // read or is no recorded session.
    static std::shared_ptr<SessionPlayer> Open(const std::filesystem::path& file, std::string& problem);
    ~SessionPlayer();
    SessionPlayer(const SessionPlayer&) = delete;
    SessionPlayer& operator=(const SessionPlayer&) = delete;

    // Makes the session in the manager and plays the file on a thread of its own; `report` hears
    // how the playback ended (finished, or stopped at a damaged block). False when no session
    // could be made.
    bool Start(const std::shared_ptr<SessionManagerClient>& manager, Report report);
    // Ends the playback; its session ends when its window closes or the program stops.
    void Stop();

private:
    explicit SessionPlayer(std::filesystem::path file);
    void Play(const std::shared_ptr<CClient>& client);
    // Until the record's time has come; false when stopped first.
    bool WaitUntil(uint64_t startMs, uint32_t recordMs);

    std::filesystem::path m_file;
    std::ifstream m_in;
    std::unique_ptr<RecordedSessionReader> m_reader;
    std::wstring m_partner;
    Report m_report;
    rdhelper::CEvent m_stop{false};
    std::thread m_thread;
};

} // namespace rdgui
