#include "gui/shell/DistributedNotifications.h"

namespace rdgui {

struct DistributedNotifications::Server {};

bool DistributedNotifications::Post(const std::string&, const UserInfo&)
{
    return false;
}

bool DistributedNotifications::PostTo(const std::filesystem::path&, const std::string&, const UserInfo&)
{
    return false;
}

std::shared_ptr<DistributedNotifications> DistributedNotifications::Listen(boost::asio::io_context&,
                                                                           const std::filesystem::path&)
{
    return nullptr;
}

DistributedNotifications::DistributedNotifications(std::filesystem::path path) : m_path(std::move(path)) {}

DistributedNotifications::~DistributedNotifications() = default;

uint64_t DistributedNotifications::AddObserver(const std::string&, Observer)
{
    return 0;
}

void DistributedNotifications::RemoveObserver(uint64_t) {}

void DistributedNotifications::Stop() {}

std::optional<std::string> DistributedNotifications::Encode(const std::string&, const UserInfo&)
{
    return std::nullopt;
}

bool DistributedNotifications::Decode(std::string_view, std::string&, UserInfo&)
{
    return false;
}

void DistributedNotifications::SetShared(std::shared_ptr<DistributedNotifications>) {}

std::shared_ptr<DistributedNotifications> DistributedNotifications::Shared()
{
    return nullptr;
}

void DistributedNotifications::Deliver(const std::string&, const UserInfo&) {}

} // namespace rdgui
