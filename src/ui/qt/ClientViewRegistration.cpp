#include "ui/qt/ClientViewRegistration.h"

#include "ui/qt/ClientView.h"

namespace rdgui {

void RegisterClientView()
{
    ClientView::Register();
}

} // namespace rdgui
