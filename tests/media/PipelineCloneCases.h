// The rows of the item copy table: how each item class is made with content, and what its Clone
// and CreateEmpty must keep. The audio frames' tests add their rows (kinds 6 and 7) to
// ExtraCloneCases from a static initialiser:
//   const bool kRows = (rdtest::media::ExtraCloneCases().push_back({...}), true);
#pragma once

#include "media/pipeline/Data.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rdtest::media {

struct CloneCase {
    std::string name;
    int kind;
    int typeId;
    bool streamData;
    // An item with content and a non-zero header.
    std::function<std::shared_ptr<MultimediaPipeline::Data>()> make;
    // Whether a copy holds the content of the original; `empty` copies are checked for no content.
    std::function<bool(const MultimediaPipeline::Data& original, const MultimediaPipeline::Data& copy)> sameContent;
    std::function<bool(const MultimediaPipeline::Data& copy)> hasNoContent;
    // Whether Clone keeps the header (the end-of-stream and fused items copy none).
    bool cloneKeepsHeader;
};

// Rows of item classes defined outside the pipeline's core, run by the same table test.
inline std::vector<CloneCase>& ExtraCloneCases()
{
    static std::vector<CloneCase> rows;
    return rows;
}

} // namespace rdtest::media
