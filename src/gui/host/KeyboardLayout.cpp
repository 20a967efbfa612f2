#include "gui/host/KeyboardLayout.h"

#include "core/Logging.h"
#include "platform/XKeyboardLayout.h"

#include <boost/format.hpp>

namespace rdgui {

std::shared_ptr<KeyboardLayout> KeyboardLayout::copyKeyboardLayoutDataForInputSourceID(const std::string& identifier)
{
    std::string layout = identifier;
    std::string variant;
    const std::size_t open = identifier.find('(');
    if (open != std::string::npos && identifier.back() == ')') {
        layout = identifier.substr(0, open);
        variant = identifier.substr(open + 1, identifier.size() - open - 2);
    }
    std::string problem;
    auto data = rdplatform::XKeyboardLayout::FromNames(layout, variant, &problem);
    if (!data)
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"UnicodeKeyMap: %1%") % rdhelper::Utf82WString(problem));
    return std::make_shared<KeyboardLayout>(std::move(data));
}

std::shared_ptr<KeyboardLayout> KeyboardLayout::copyCurrentKeyboardLayout(const std::string& displayName)
{
    std::string problem;
    auto data = rdplatform::XKeyboardLayout::FromDisplay(displayName, &problem);
    if (data)
        RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"UnicodeKeyMap: %1%") % rdhelper::Utf82WString(data->Name()));
    else
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"UnicodeKeyMap: %1%") % rdhelper::Utf82WString(problem));
    return std::make_shared<KeyboardLayout>(std::move(data));
}

PhysicalKeyboardType KeyboardLayout::keyboardType() const
{
    if (!m_data)
        return PhysicalKeyboardType::ANSI;
    if (m_data->LayoutCode().rfind("jp", 0) == 0)
        return PhysicalKeyboardType::JIS;
    return m_data->HasIsoKey() ? PhysicalKeyboardType::ISO : PhysicalKeyboardType::ANSI;
}

} // namespace rdgui
