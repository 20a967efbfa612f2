#include "platform/LocalNetwork.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

namespace rdplatform {

bool ListLocalIPv4Addresses(std::vector<std::string>& addresses, int& error)
{
    addresses.clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        error = errno;
        return false;
    }
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[64] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)))
            addresses.emplace_back(text);
    }
    ::freeifaddrs(list);
    error = 0;
    return true;
}

bool ReadHostName(std::string& name, int& error)
{
    char buffer[256];
    std::memset(buffer, 0, sizeof(buffer));
    error = ::gethostname(buffer, sizeof(buffer)) == 0 ? 0 : errno;
    // A name that fills the buffer has no terminator of its own.
    name.assign(buffer, ::strnlen(buffer, sizeof(buffer)));
    if (error != 0)
        name.clear();
    return error == 0;
}

} // namespace rdplatform
