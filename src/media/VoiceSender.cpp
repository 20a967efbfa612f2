#include "media/VoiceSender.h"

#include <boost/signals2/signal.hpp>

namespace rdmultimedia {

struct VoiceSender::Signal {
    boost::signals2::signal<void(VoiceSenderActivityStatus)> activity;
};

VoiceSender::VoiceSender() : m_signal(std::make_unique<Signal>()) {}

VoiceSender::~VoiceSender() = default;

boost::signals2::connection VoiceSender::ConnectActivity(const ActivitySlot& slot, const std::weak_ptr<void>& tracked)
{
    using SlotType = boost::signals2::signal<void(VoiceSenderActivityStatus)>::slot_type;
    return m_signal->activity.connect(SlotType(slot).track_foreign(tracked));
}

void VoiceSender::AnnounceActivity(VoiceSenderActivityStatus status) { m_signal->activity(status); }

} // namespace rdmultimedia
