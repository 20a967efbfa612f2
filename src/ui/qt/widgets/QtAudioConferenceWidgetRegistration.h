// Start-up registration of the audio-conference widget, without Qt's headers (the program's
// main() includes this).
#pragma once

namespace rdgui {

// Sessions that ask for the audio-conference widget get it from here on, and the played sound's
// levels reach its meters.
void RegisterQtAudioConferenceWidgets();
void UnregisterQtAudioConferenceWidgets();
// The played buffers' levels go to the media manager as playback-level events, or no longer.
void ForwardPlaybackLevels(bool forward);

} // namespace rdgui
