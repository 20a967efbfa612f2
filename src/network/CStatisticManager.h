// Usage statistics by key number, each checked against the kind the usage-statistics key table
// gives it. One process-wide manager keeps the machine's values; every network session keeps one
// for its own, and at its end sends both together to the master as one statistics report.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace rdhelper {
class BCommand;
}

namespace rdnetwork {

class CStatisticManager {
public:
    static constexpr uint8_t kStatisticsReportType = 37;
    static constexpr uint8_t kReportCommandClass = 3;
    static constexpr uint32_t kClientIdStatistic = 1;  // "HalvornID"
    // Of a statistic report from a local process.
    static constexpr uint8_t ParamIndex = 1;
    static constexpr uint8_t ParamValue = 2;  // exactly 8 bytes
    static constexpr uint8_t ParamText = 3;

    // Kept only when the key's kind takes the value; texts are never set here.
    void SetValue(uint32_t index, int64_t value);
    // Kept only for a text kind and a text no longer than that kind allows.
    void SetText(uint32_t index, const std::wstring& text);
    // One parameter per key with a non-zero value or a non-empty text, in key order, as wide as
    // the key's kind.
    void WriteValues(rdhelper::BCommand& command) const;
    // A statistic that a local process reports: a number when parameter 2 holds 8 bytes, else
    // the text of parameter 3.
    void SetFromCommand(const rdhelper::BCommand& command);
    // Replaces `command` by the statistics report of the process-wide manager (its client ID
    // statistic set to `clientId`) followed by this manager's values. Always true.
    bool SendStatistics(uint32_t clientId, rdhelper::BCommand& command) const;

private:
    struct Entry {
        int64_t value = 0;
        std::wstring text;
    };

    mutable std::mutex m_mutex;
    std::map<uint32_t, Entry> m_entries;
};

} // namespace rdnetwork
