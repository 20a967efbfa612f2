/*
 * Converts between vectors and QVariantList, one element type at a time. Writing gives one list
 * element for each vector element. Reading checks each element's stored type first, because
 * QVariant would otherwise convert across types by itself; the numeric readers share NumbersOf for
 * this. A list with foreign elements therefore gives a shorter vector, whose indexes no longer
 * match the list's.
 */
#include "ui/qt/kit/ArrayVectorConversions.h"

#include <QByteArray>
#include <QString>

#include <cstring>

namespace rdgui {

namespace {

// Numbers are the numeric types a list element may hold; a text that reads as a number is not.
bool IsNumber(const QVariant& element)
{
    // The stored type decides: toLongLong() would turn the text "12" into 12, so testing whether a
    // conversion works would let texts through.
    switch (element.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// The list 1, "2", 3 gives 1, 3: read is called only for elements that passed IsNumber.
template <class T, class Read>
std::vector<T> NumbersOf(const QVariantList& array, Read read)
{
    std::vector<T> values;
    for (const QVariant& element : array)
        if (IsNumber(element))
            values.push_back(read(element));
    return values;
}

} // namespace

QVariantList arrayWithStringVector(const std::vector<std::wstring>& texts)
{
    QVariantList array;
    array.reserve(qsizetype(texts.size()));
    for (const auto& text : texts)
        array.append(QString::fromStdWString(text));
    return array;
}

std::vector<std::wstring> stringVector(const QVariantList& array)
{
    std::vector<std::wstring> texts;
    for (const QVariant& element : array)
        if (element.typeId() == QMetaType::QString)
            texts.push_back(element.toString().toStdWString());
    return texts;
}

// Uses the same filter as stringVector, so for one list both give results of the same length and
// order.
std::vector<std::filesystem::path> pathVector(const QVariantList& array)
{
    std::vector<std::filesystem::path> paths;
    for (const QVariant& element : array)
        if (element.typeId() == QMetaType::QString)
            paths.emplace_back(element.toString().toStdString());
    return paths;
}

std::vector<std::wstring> stringVectorFrom(const QVariantList* array)
{
    return array ? stringVector(*array) : std::vector<std::wstring>();
}

QVariantList arrayWithIntegerVector(const std::vector<int32_t>& values)
{
    QVariantList array;
    for (int32_t value : values)
        array.append(QVariant(int(value)));
    return array;
}

std::vector<int32_t> integerVector(const QVariantList& array)
{
    return NumbersOf<int32_t>(array, [](const QVariant& v) { return int32_t(v.toLongLong()); });
}

QVariantList arrayWithUnsignedIntegerVector(const std::vector<uint32_t>& values)
{
    QVariantList array;
    for (uint32_t value : values)
        array.append(QVariant(uint(value)));
    return array;
}

std::vector<uint32_t> unsignedIntegerVectorWithArray(const QVariantList& array)
{
    // Going through 64 bits keeps values above 2147483647 whole; a stored -1 comes out as
    // 4294967295.
    return NumbersOf<uint32_t>(array, [](const QVariant& v) { return uint32_t(v.toLongLong()); });
}

QVariantList arrayWithBoolVector(const std::vector<bool>& values)
{
    QVariantList array;
    for (bool value : values)
        array.append(QVariant(value));
    return array;
}

std::vector<bool> boolVector(const QVariantList& array)
{
    // Compared as a double so that a fraction counts as true: 0.4 would become 0 as an integer.
    return NumbersOf<bool>(array, [](const QVariant& v) { return v.toDouble() != 0; });
}

QVariantList arrayWithDataVector(const std::vector<rdhelper::ByteArrayTuple>& blocks)
{
    QVariantList array;
    for (const auto& block : blocks)
        array.append(QByteArray(reinterpret_cast<const char*>(block.data.get()), qsizetype(block.length)));
    return array;
}

std::vector<rdhelper::ByteArrayTuple> dataVectorWithArray(const QVariantList& array)
{
    std::vector<rdhelper::ByteArrayTuple> blocks;
    for (const QVariant& element : array) {
        if (element.typeId() != QMetaType::QByteArray)
            continue;
        const QByteArray bytes = element.toByteArray();
        auto block = rdhelper::ByteArrayTuple::Allocate(uint32_t(bytes.size()));
        // An empty array skips the copy but still adds a block, so that the blocks keep their
        // count and order.
        if (block.length > 0)
            std::memcpy(block.data.get(), bytes.constData(), block.length);
        blocks.push_back(std::move(block));
    }
    return blocks;
}

} // namespace rdgui
