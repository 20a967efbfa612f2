// A meeting's dial-in text for its number from the telephone list present (the entry chosen, its
// charge note and the two localised patterns filled), beside boost::format of the same pieces.
// Target: within 1.5 times the yardstick's time.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "gui/meeting/ConfCallDataHelper.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/widgets/ConferenceCommands.h"

#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>

#include <boost/format.hpp>

#include <memory>
#include <string>
#include <vector>

namespace confcalldialtextbench {
namespace {

using rdgui::ConfCallDataHelper;
using rdhelper::BCommand;

void BM_DialTextBesideFormat(benchmark::State& state)
{
    std::vector<rdhelper::CountryPhoneData> list;
    for (int i = 0; i < 15; ++i)
        list.push_back({i + 1, {L"Country " + std::to_wstring(i), std::to_wstring(30 + i), L"+" + std::to_wstring(30 + i) + L" 1 234 5678", L"local rate"}, 0});
    ConfCallDataHelper::Reply reply;
    ConfCallDataHelper::Links links;
    links.now = [] { return 1000u; };
    links.send = [&](BCommand&, ConfCallDataHelper::Reply r) { reply = std::move(r); };
    links.announceSessionNumberRequest = [] {};
    links.loggedIn = [] { return true; };
    links.lastCountry = [] { return 9; };
    links.localeDialCode = [] { return std::wstring(L"44"); };
    const auto helper = ConfCallDataHelper::Create(links);
    helper->RequestTelephoneList();
    BCommand answer(36);
    answer.AddParamVector(rdgui::conference::kParamMasterCountryTable, list, rdhelper::SerializeCountryPhoneData);
    reply(answer, 0);

    const std::wstring dial = GetLocalizedWString(L"IDS_DIAL_TEXT_P2");
    const std::wstring enter = GetLocalizedWString(L"IDS_ENTER_SESSION_NO_TEXT");
    const std::wstring numbers = GetLocalizedWString(L"IDS_CALL_IN_NUMBERS_TEXT");
    const auto& entry = list[8];
    std::wstring text;
    rdbench::RunPairedBatches(
        state, 256, 0, [&] { text = helper->GetDialText(12345678); },
        [&] {
            text = (boost::wformat(dial) % entry.texts[2] % (boost::wformat(L"(%1%)") % entry.texts[3]).str()).str() +
                   (boost::wformat(L"\r\n%1% %2%\r\n\r\n%3%\r\n\r\n") % enter % std::to_wstring(12345678) % numbers).str();
        });
    if (helper->GetDialText(12345678).find(L"+38 1 234 5678") == std::wstring::npos)
        state.SkipWithError("the chosen entry is not in the text");
}

BENCHMARK(BM_DialTextBesideFormat)->Unit(benchmark::kMicrosecond)->MinTime(2)->UseRealTime();

} // namespace
} // namespace confcalldialtextbench

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return rdbench::RunWithTargets(argc, argv,
                                   {{"BM_DialTextBesideFormat", "dial-in text for a meeting beside boost::format of its pieces", 1.5}});
}
