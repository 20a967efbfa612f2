// Makes a fake clipboard the process's general pasteboard for one test.
#pragma once

#include "platform/IPasteboard.h"
#include "support/FakePasteboard.h"

#include <memory>

namespace clipboardtest {

class ScopedGeneralPasteboard {
public:
    ScopedGeneralPasteboard() { rdplatform::IPasteboard::SetGeneral(fake); }
    ~ScopedGeneralPasteboard() { rdplatform::IPasteboard::SetGeneral(nullptr); }
    ScopedGeneralPasteboard(const ScopedGeneralPasteboard&) = delete;
    ScopedGeneralPasteboard& operator=(const ScopedGeneralPasteboard&) = delete;

    const std::shared_ptr<rdtest::FakePasteboard> fake = std::make_shared<rdtest::FakePasteboard>();
};

} // namespace clipboardtest
