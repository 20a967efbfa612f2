#include "ui/qt/remote/BitsPerPixelTransformer.h"

#include <array>
#include <utility>

namespace rdgui {
namespace bitsperpixeltransformer {
namespace {

constexpr std::array<std::pair<unsigned, unsigned>, 4> kDepthToIndex{{{4, 0}, {8, 1}, {16, 2}, {32, 3}}};

bool IsNumber(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// The number as an exact table key, when it is one.
bool AsKey(const QVariant& value, unsigned& key)
{
    if (!IsNumber(value))
        return false;
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    if (!ok || number < 0 || static_cast<double>(number) != value.toDouble())
        return false;
    key = static_cast<unsigned>(number);
    return true;
}

} // namespace
} // namespace bitsperpixeltransformer

QVariant BitsPerPixelTransformer::transformedValue(const QVariant& value)
{
    unsigned depth = 0;
    if (bitsperpixeltransformer::AsKey(value, depth))
        for (const auto& [d, index] : bitsperpixeltransformer::kDepthToIndex)
            if (d == depth)
                return QVariant(index);
    return value;
}

QVariant BitsPerPixelTransformer::reverseTransformedValue(const QVariant& value)
{
    unsigned index = 0;
    if (bitsperpixeltransformer::AsKey(value, index))
        for (const auto& [depth, i] : bitsperpixeltransformer::kDepthToIndex)
            if (i == index)
                return QVariant(depth);
    return value;
}

QVariant BitsPerPixelEnableQualityTransformer::transformedValue(const QVariant& value)
{
    unsigned depth = 0;
    if (bitsperpixeltransformer::AsKey(value, depth)) {
        if (depth == 4 || depth == 8)
            return QVariant(false);
        if (depth == 16 || depth == 32)
            return QVariant(true);
    }
    return value;
}

} // namespace rdgui
