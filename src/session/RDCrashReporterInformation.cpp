#include "session/RDCrashReporterInformation.h"

#include "core/ProcessEnvironment.h"
#include "core/TextConversion.h"
#include "core/VersionString.h"
#include "platform/FoundationServices.h"
#include "platform/UserDefaults.h"

#include <cstdlib>

namespace rdclientbase {

namespace {

constexpr const char* kLanguagesDefault = "AppleLanguages";

std::optional<std::vector<std::wstring>> PreferredLanguages()
{
    const rdplatform::UserDefaultsValue value = rdplatform::UserDefaults::Standard().ObjectForKey(kLanguagesDefault);
    if (const auto* array = value.GetArray()) {
        std::vector<std::wstring> languages;
        for (const auto& element : *array)
            if (const auto* text = std::get_if<std::wstring>(&element.Get()))
                languages.push_back(*text);
        return languages;
    }
    const char* variable = std::getenv("LANGUAGE");
    if (!variable || !*variable)
        return std::nullopt;
    std::vector<std::wstring> languages;
    std::string list(variable);
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(':', start), list.size());
        if (end > start)
            languages.push_back(rdhelper::Utf8ToWString(list.substr(start, end - start)));
        start = end + 1;
    }
    return languages;
}

} // namespace

std::string RDCrashReporterInformation::Describe(const Facts& facts, bool shutdown)
{
    std::string text;
    auto line = [&text](const std::string& content) {
        if (!text.empty())
            text += '\n';
        text += content;
    };
    if (facts.hardwareModel)
        line("Hardware_Model: " + *facts.hardwareModel);
    if (facts.version)
        line("RD_Version: " + rdhelper::WStringToUtf8(*facts.version));
    if (facts.languages) {
        std::string joined;
        for (size_t i = 0; i < facts.languages->size() && i < kMaxLanguages; ++i) {
            if (i > 0)
                joined += ", ";
            joined += rdhelper::WStringToUtf8((*facts.languages)[i]);
        }
        line("Languages: (" + joined + ")");
    }
    line(std::string("Daemon: ") + (facts.daemon ? "Yes" : "No"));
    line(std::string("Shutdown: ") + (shutdown ? "Yes" : "No"));
    return text;
}

RDCrashReporterInformation::Facts RDCrashReporterInformation::CurrentFacts()
{
    Facts facts;
    facts.hardwareModel = rdplatform::RDHardwareInfo::model();
    facts.version = std::wstring(rdhelper::kBuildVersionNumber);
    facts.languages = PreferredLanguages();
    facts.daemon = rdhelper::IsAgentProcess() || rdplatform::isCurrentUserRootUser();
    return facts;
}

void RDCrashReporterInformation::setCrashReporterInfo(bool shutdown)
{
    rdplatform::setCrashReporterInfoString(Describe(CurrentFacts(), shutdown));
}

} // namespace rdclientbase
