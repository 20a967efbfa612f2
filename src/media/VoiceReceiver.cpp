#include "media/VoiceReceiver.h"

namespace rdmultimedia {

void VoiceReceiver::ReceiveCommand(const std::shared_ptr<rdhelper::BCommand>&) {}

} // namespace rdmultimedia
