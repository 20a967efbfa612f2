// What a filter under test pushes: a port that keeps every item, in order, for the test to read.
#pragma once

#include "media/pipeline/PipeInterfaces.h"

#include <memory>
#include <vector>

namespace rdtest {

struct CollectingPort {
    std::vector<MultimediaPipeline::DataPtr> items;
    std::shared_ptr<MultimediaPipeline::PipeInputPort> port =
        std::make_shared<MultimediaPipeline::PipeInputPort>([this](const MultimediaPipeline::DataPtr& item) { items.push_back(item); });

    std::vector<int> Kinds() const
    {
        std::vector<int> kinds;
        for (const auto& item : items)
            kinds.push_back(item->GetKind());
        return kinds;
    }
    std::vector<int> SequenceNumbers() const
    {
        std::vector<int> numbers;
        for (const auto& item : items)
            numbers.push_back(item->GetSequenceNumber());
        return numbers;
    }
};

} // namespace rdtest
