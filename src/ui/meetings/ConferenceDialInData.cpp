#include "ui/meetings/ConferenceDialInData.h"

#include "gui/meeting/ConfCallDataHelper.h"

#include <mutex>

namespace rdgui {

namespace conferencedialindata {
namespace {

std::mutex g_lock;
std::shared_ptr<ConfCallDataHelper> g_holder;

} // namespace
} // namespace conferencedialindata

// Asked on every call, not only the first: after a failed request the holder has no text, and only
// a later scheduled meeting asks again. It asks nothing once the text is there, and at most one
// request of each kind is in flight.
void EnsureConferenceDialInData()
{
    namespace c = conferencedialindata;
    std::shared_ptr<ConfCallDataHelper> holder;
    {
        std::lock_guard lock(c::g_lock);
        if (!c::g_holder)
            c::g_holder = ConfCallDataHelper::Create();
        holder = c::g_holder;
    }
    holder->RequestDataIfNeeded();
}

std::shared_ptr<ConfCallDataHelper> GetConferenceDialInData()
{
    std::lock_guard lock(conferencedialindata::g_lock);
    return conferencedialindata::g_holder;
}

void SetConferenceDialInData(std::shared_ptr<ConfCallDataHelper> holder)
{
    std::lock_guard lock(conferencedialindata::g_lock);
    conferencedialindata::g_holder = std::move(holder);
}

} // namespace rdgui
