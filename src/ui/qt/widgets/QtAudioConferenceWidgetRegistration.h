// Start-up registration of the audio-conference widget, without Qt's headers (the program's
// main() includes this).
#pragma once

namespace rdgui {

// Sessions that ask for the audio-conference widget get it from here on.
void RegisterQtAudioConferenceWidgets();
void UnregisterQtAudioConferenceWidgets();

} // namespace rdgui
