// One connected Unix stream socket between the GUI and the root helper: whole reads and writes
// with a time limit, so that neither end waits forever for a peer that stalls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace rdhelper {

class HelperConnection {
public:
    enum class ReadResult { Complete, Closed, Failed }; // Closed: the peer ended before the first byte

    explicit HelperConnection(int fd) : m_fd(fd) {}
    ~HelperConnection();
    HelperConnection(HelperConnection&& other) noexcept : m_fd(other.m_fd), m_deadline(other.m_deadline)
    {
        other.m_fd = -1;
    }
    HelperConnection& operator=(HelperConnection&& other) noexcept;
    HelperConnection(const HelperConnection&) = delete;
    HelperConnection& operator=(const HelperConnection&) = delete;

    // Empty when the socket cannot be reached (missing, refused, or the path is too long).
    static std::optional<HelperConnection> Connect(const std::filesystem::path& socketPath);

    int Fd() const { return m_fd; }
    // The limit for every later read and write.
    bool SetTimeout(std::chrono::seconds limit);
    // A limit for all reads and writes from now on together, on the process's monotonic clock,
    // so that a peer that sends a byte now and then cannot stretch one frame for ever. Replaces
    // any earlier one.
    void LimitFromNow(std::chrono::milliseconds limit);
    ReadResult ReadExactly(uint8_t* data, size_t size);
    bool WriteAll(const std::vector<uint8_t>& bytes);
    // Nothing more will be written; the peer reads what was sent, then the end.
    void ShutdownWrite();

private:
    // Until the socket is ready for the events or the limit has passed (false); at once without
    // a limit.
    bool WaitFor(short events) const;

    int m_fd;
    int64_t m_deadline = -1; // milliseconds of the monotonic clock; -1 for none
};

} // namespace rdhelper
