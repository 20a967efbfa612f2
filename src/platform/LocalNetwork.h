// This computer's own IPv4 addresses and host name, as the operating system reports them. The
// address helpers of the core turn them into wide texts and log the failures.
#pragma once

#include <string>
#include <vector>

namespace rdplatform {

// The IPv4 addresses (dotted) of the interfaces that are up and not loopback, in the order of the
// system's interface list; one entry per address. False with errno in `error` when the list
// cannot be read.
bool ListLocalIPv4Addresses(std::vector<std::string>& addresses, int& error);

// gethostname into 256 zeroed bytes, up to the first zero byte. False with errno in `error` when
// the call fails; `name` is then empty.
bool ReadHostName(std::string& name, int& error);

} // namespace rdplatform
