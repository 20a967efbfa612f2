// Between the interface's Qt lists and the settings' vectors: texts, signed and unsigned
// integers, bools and byte blocks. Each call builds a new object; reading a list skips every
// element of another type and keeps the rest in order.
#pragma once

#include "core/ByteArrayTuple.h"

#include <QVariantList>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace rdgui {

QVariantList arrayWithStringVector(const std::vector<std::wstring>& texts);
std::vector<std::wstring> stringVector(const QVariantList& array);
// No list gives an empty vector.
std::vector<std::wstring> stringVectorFrom(const QVariantList* array);

// The texts as file-system paths in their UTF-8 form, in order (the chosen files of a panel).
std::vector<std::filesystem::path> pathVector(const QVariantList& array);

QVariantList arrayWithIntegerVector(const std::vector<int32_t>& values);
std::vector<int32_t> integerVector(const QVariantList& array);

QVariantList arrayWithUnsignedIntegerVector(const std::vector<uint32_t>& values);
std::vector<uint32_t> unsignedIntegerVectorWithArray(const QVariantList& array);

QVariantList arrayWithBoolVector(const std::vector<bool>& values);
std::vector<bool> boolVector(const QVariantList& array);

// Each block's bytes are copied, both ways.
QVariantList arrayWithDataVector(const std::vector<rdhelper::ByteArrayTuple>& blocks);
std::vector<rdhelper::ByteArrayTuple> dataVectorWithArray(const QVariantList& array);

} // namespace rdgui
