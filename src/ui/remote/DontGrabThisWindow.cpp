#include "ui/remote/DontGrabThisWindow.h"

#include "settings/RDUserDefaults.h"

#include <algorithm>

namespace rdgui {
namespace {

using Value = rdplatform::UserDefaultsValue;

Value::Array ReadList(rdhelper::RDUserDefaults& defaults)
{
    return defaults.arrayForKey(DontGrabThisWindow::kListKey).value_or(Value::Array());
}

bool IsNumber(const Value& value, int32_t number) { return value.IsNumber() && value.IntValue() == number; }

} // namespace

DontGrabThisWindow::DontGrabThisWindow(int32_t windowID) { SetWindowID(windowID); }

DontGrabThisWindow::~DontGrabThisWindow() { RemoveWindowID(); }

void DontGrabThisWindow::SetWindowID(int32_t windowID)
{
    m_windowID = windowID;
    const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    auto list = ReadList(*defaults);
    if (std::any_of(list.begin(), list.end(), [&](const Value& value) { return IsNumber(value, windowID); }))
        return;
    list.emplace_back(windowID);
    defaults->setObject(Value(std::move(list)), kListKey);
}

void DontGrabThisWindow::RemoveWindowID()
{
    const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    auto list = ReadList(*defaults);
    const auto end = std::remove_if(list.begin(), list.end(), [&](const Value& value) { return IsNumber(value, m_windowID); });
    if (end == list.end())
        return;
    list.erase(end, list.end());
    defaults->setObject(Value(std::move(list)), kListKey);
}

} // namespace rdgui
