// The process's one holder of the conference dial-in data that scheduled meetings refer to: made
// when the first scheduled meeting is made, and asked to load whenever one is.
#pragma once

#include <memory>

namespace rdgui {

class ConfCallDataHelper;

void EnsureConferenceDialInData();
// Empty until the first scheduled meeting.
std::shared_ptr<ConfCallDataHelper> GetConferenceDialInData();
// Replaces the holder; tests give one of their own links.
void SetConferenceDialInData(std::shared_ptr<ConfCallDataHelper> holder);

} // namespace rdgui
