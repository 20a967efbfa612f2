#include "transport/UdpStateLog.h"

#include "core/Logging.h"

#include <boost/format.hpp>

#include <cxxabi.h>

#include <cstdlib>

namespace rdasiolib::rdudpsm {

std::wstring TypeName(const std::type_info& type)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    // Namespaces only lengthen every line; a template's arguments keep theirs.
    const std::size_t bracket = name.find('<');
    const std::size_t last = name.rfind("::", bracket);
    if (last != std::string::npos)
        name.erase(0, last + 2);
    return rdhelper::Utf82WString(name);
}

void WriteUdpStateLine(const std::wstring& message, const std::wstring& states, int level)
{
    rdhelper::Log(boost::wformat(L"UDP: %1%%2%(%3%)") % message % (message.empty() ? L"" : L": ") % states, level);
}

std::wstring ErrorText(const boost::system::error_code& error)
{
    return rdhelper::Utf82WString(error.category().name()) + L":" + std::to_wstring(error.value());
}

} // namespace rdasiolib::rdudpsm
