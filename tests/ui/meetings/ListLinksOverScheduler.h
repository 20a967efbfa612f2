// The meeting list's links onto a scheduler the test owns; a start is only recorded.
#pragma once

#include "ui/meetings/CMeetingScheduler.h"
#include "ui/meetings/CScheduledMeeting.h"
#include "ui/meetings/MeetingListController.h"

#include <memory>
#include <string>
#include <vector>

namespace rdtest {

inline rdgui::MeetingListController::Links ListLinksOver(const std::shared_ptr<rdgui::CMeetingScheduler>& scheduler,
                                                         std::vector<std::wstring>& started)
{
    rdgui::MeetingListController::Links controls;
    controls.meetings = [scheduler] { return scheduler->GetMeetings(); };
    controls.schedule = [scheduler](const rdgui::CScheduledMeeting& m) { return scheduler->ScheduleMeeting(m); };
    controls.change = [scheduler](const rdgui::CScheduledMeeting& m) { return scheduler->ChangeMeeting(m); };
    controls.remove = [scheduler](const rdgui::CScheduledMeeting& m) { return scheduler->DeleteMeeting(m); };
    controls.start = [&started](const std::wstring& id) {
        started.push_back(id);
        return true;
    };
    return controls;
}

} // namespace rdtest
