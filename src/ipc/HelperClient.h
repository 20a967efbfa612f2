// The GUI's end of the root helper's socket: sends one request per connection and reads the
// answer. A helper that cannot be reached, or answers anything but a well-formed frame, gives
// no answer.
#pragma once

#include "ipc/HelperProtocol.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace rdhelper {

class HelperClient {
public:
    // The helper may be busy with systemctl and dpkg for a while.
    static constexpr std::chrono::seconds kAnswerTimeout{120};

    explicit HelperClient(std::filesystem::path socketPath) : m_socketPath(std::move(socketPath)) {}

    std::optional<HelperAnswer> Send(const HelperRequest& request) const;

    std::optional<std::string> version() const;
    // Empty when the helper did not answer Yes or No.
    std::optional<bool> needsUpdate(const std::string& installationPath) const;
    // True only when the helper carried out the request.
    bool runWithArguments(const HelperArguments& arguments) const;
    bool terminate() const;

private:
    std::filesystem::path m_socketPath;
};

} // namespace rdhelper
