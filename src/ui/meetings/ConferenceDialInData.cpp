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

void EnsureConferenceDialInData()
{
    namespace c = conferencedialindata;
    std::shared_ptr<ConfCallDataHelper> made;
    {
        std::lock_guard lock(c::g_lock);
        if (c::g_holder)
            return;
        c::g_holder = made = ConfCallDataHelper::Create();
    }
    made->RequestDataIfNeeded();
}

std::shared_ptr<ConfCallDataHelper> GetConferenceDialInData()
{
    std::lock_guard lock(conferencedialindata::g_lock);
    return conferencedialindata::g_holder;
}

} // namespace rdgui
