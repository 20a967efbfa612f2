#include "ui/qt/ClientViewRegistration.h"

#include "ui/qt/ClientView.h"
#include "ui/qt/QtHotKeyMode.h"

#include <memory>

namespace rdgui {

void RegisterClientView()
{
    ClientView::Register();
    HotKeyModeService::Register(std::make_shared<QtHotKeyMode>());
}

} // namespace rdgui
