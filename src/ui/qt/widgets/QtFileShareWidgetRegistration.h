// Start-up registration of the file box and its dialogs, without Qt's headers (the program's
// main() includes this).
#pragma once

namespace rdgui {

void RegisterQtFileShareWidget();
void UnregisterQtFileShareWidget();

} // namespace rdgui
