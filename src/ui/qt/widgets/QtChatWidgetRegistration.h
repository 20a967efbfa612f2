// Start-up registration of the chat widget, without Qt's headers (the program's main() includes
// this).
#pragma once

namespace rdgui {

void RegisterQtChatWidget();
void UnregisterQtChatWidget();

} // namespace rdgui
