// The placeholder expansion of the default meeting invitation (every key of a composition's map
// tried in order over the string table's text), beside swprintf, the wide snprintf, of the same
// pieces into the same text. Target: within 3 times the yardstick's time.
#include "core/CLogging.h"
#include "gui/meeting/MailUtil.h"
#include "gui/shell/LocalizedStrings.h"

#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>

#include <cwchar>
#include <string>

namespace invitationplaceholdersbench {
namespace {

using rdgui::MailUtil;

void BM_PlaceholdersBesideSnprintf(benchmark::State& state)
{
    MailUtil::PlaceholderMap map = MailUtil::CreatePlaceholderMap();
    const std::wstring name = L"Mona Meeting", subject = L"Plans for 2027", start = L"09:00", end = L"10:30",
                       zone = L"Europe/Berlin (CET)", link = L"https://go.rondelmark.invalid/m12345678",
                       meeting = L"m12-345-678", password = L"Password: secret", dial = L"";
    map[L"@@NAME@@"] = name;
    map[L"@@SUBJECT@@"] = subject;
    map[L"@@STARTTIME@@"] = start;
    map[L"@@ENDTIME@@"] = end;
    map[L"@@TIMEZONE@@"] = zone;
    map[L"@@URL:MID@@"] = link;
    map[L"@@MID@@"] = meeting;
    map[L"@@PW:MEETINGTEXT@@"] = password;
    map[L"@@CONFCALL@@"] = dial;
    const std::wstring text = GetLocalizedWString(L"IDS_MEETING_INVITATION_TEXT");
    const wchar_t* const format = L"Hello,\r\n\r\n%ls invites you to the online meeting \"%ls\" from %ls to %ls (%ls).\r\n\r\n"
                                  L"To join, open %ls or enter the meeting ID %ls in Rondelmark.\r\n%ls\r\n\r\n%ls";
    std::wstring expanded;
    std::wstring printed;
    wchar_t buffer[2048];
    rdbench::RunPairedBatches(
        state, 256, 0, [&] { expanded = MailUtil::ReplacePlaceholders(map, text); },
        [&] {
            const int length = std::swprintf(buffer, std::size(buffer), format, name.c_str(), subject.c_str(), start.c_str(),
                                             end.c_str(), zone.c_str(), link.c_str(), meeting.c_str(), password.c_str(),
                                             dial.c_str());
            printed.assign(buffer, length > 0 ? size_t(length) : 0);
        });
    if (expanded != printed)
        state.SkipWithError("the expansion and the yardstick differ");
}

BENCHMARK(BM_PlaceholdersBesideSnprintf)->Unit(benchmark::kMicrosecond)->MinTime(2)->UseRealTime();

} // namespace
} // namespace invitationplaceholdersbench

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return rdbench::RunWithTargets(
        argc, argv, {{"BM_PlaceholdersBesideSnprintf", "default invitation's placeholders beside swprintf of its pieces", 3.0}});
}
