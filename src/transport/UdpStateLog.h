// The text side of the UDP connection creators' state-machine log, out of line so that the
// machines' translation units share it.
#pragma once

#include <boost/system/error_code.hpp>

#include <string>
#include <typeinfo>

namespace rdasiolib::rdudpsm {

// The readable name of a state or event type (without its namespaces).
std::wstring TypeName(const std::type_info& type);
// "UDP: <message>[: ](<states>)" at the level.
void WriteUdpStateLine(const std::wstring& message, const std::wstring& states, int level);
// "category:value".
std::wstring ErrorText(const boost::system::error_code& error);

} // namespace rdasiolib::rdudpsm
