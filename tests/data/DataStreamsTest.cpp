#include "data/ByteStream.h"
#include "data/FileTableStream.h"
#include "data/TransmissionControl.h"

#include "support/ScratchFolder.h"
#include "support/TransmitterDoubles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace datastreamstest {
namespace {

using rddatatransceiver::ByteStream;
using rddatatransceiver::FileTableStream;
using rddatatransceiver::ITransmissionData;
using rdtest::Pattern;

constexpr uint32_t P = rddatatransceiver::TransmissionControl::kDefaultPackageSize;

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The read lengths of the current item until a short read, with its bytes.
std::pair<std::vector<uint32_t>, std::vector<uint8_t>> ReadItem(ITransmissionData& data, uint32_t length,
                                                                ITransmissionData::ReadResult expected)
{
    std::vector<uint32_t> lengths;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> buffer(length);
    for (;;) {
        uint32_t read = 0;
        EXPECT_EQ(data.Read(buffer.data(), length, read), expected);
        lengths.push_back(read);
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + read);
        if (read < length || lengths.size() > 100)
            return {lengths, bytes};
    }
}

TEST(ByteStream, ReadsInTheChunksOfItsFirstRead)
{
    ByteStream stream(std::make_shared<const std::vector<uint8_t>>(Pattern(2 * P)));
    auto [lengths, bytes] = ReadItem(stream, P, ITransmissionData::Success);
    EXPECT_EQ(lengths, (std::vector<uint32_t>{P, P, 0}));
    EXPECT_EQ(bytes, Pattern(2 * P));

    ByteStream small(std::make_shared<const std::vector<uint8_t>>(Pattern(100)));
    uint8_t buffer[200];
    uint32_t read = 0;
    EXPECT_EQ(small.Read(buffer, 200, read), ITransmissionData::Success);
    EXPECT_EQ(read, 100u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(small.Read(buffer, 200, read), ITransmissionData::Success);
        EXPECT_EQ(read, 0u);
    }
    // Close starts again from the first byte with the next read's chunk length; a later read
    // with a smaller buffer gets no more than it holds.
    small.Close();
    EXPECT_EQ(small.Read(buffer, 30, read), ITransmissionData::Success);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + read), Pattern(30));
    EXPECT_EQ(small.Read(buffer, 10, read), ITransmissionData::Success);
    EXPECT_EQ(read, 10u);
    EXPECT_EQ(small.Read(buffer, 200, read), ITransmissionData::Success);
    EXPECT_EQ(read, 30u);

    ByteStream none(nullptr);
    EXPECT_EQ(none.Read(buffer, 200, read), ITransmissionData::Success);
    EXPECT_EQ(read, 0u);
    // Neither stream knows sizes or bundles.
    EXPECT_EQ(stream.TotalSize(), 0u);
    EXPECT_EQ(stream.ItemSize(), ITransmissionData::kUnknownSize);
    EXPECT_EQ(stream.ItemCount(), 0u);
    EXPECT_FALSE(stream.SupportsBundling());
    EXPECT_EQ(stream.FileInfo().GetID(), 0u);
}

TEST(ByteStream, SavesThroughATemporaryFile)
{
    const rdtest::ScratchFolder folder;
    const auto target = folder.Path() / "saved";
    WriteFile(target, Pattern(5, 9));
    ByteStream stream(std::make_shared<const std::vector<uint8_t>>(Pattern(70000)));
    EXPECT_TRUE(stream.SaveToFile(target.wstring()));
    EXPECT_EQ(ReadFile(target), Pattern(70000));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);

    // A folder that does not exist leaves nothing behind.
    EXPECT_FALSE(stream.SaveToFile((folder.Path() / "missing" / "saved").wstring()));
    EXPECT_FALSE(stream.SaveToFile(L""));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
}

TEST(FileTableStream, ReadsEachFileByItsIndex)
{
    const rdtest::ScratchFolder folder;
    std::vector<std::wstring> paths;
    for (int i = 0; i < 3; ++i) {
        const auto path = folder.Path() / ("file" + std::to_string(i));
        WriteFile(path, Pattern(size_t(P) * i + 7, uint8_t(i)));
        paths.push_back(path.wstring());
    }
    FileTableStream stream(paths);
    for (uint32_t i : {2u, 0u, 1u}) {
        stream.SelectItem(i);
        auto [lengths, bytes] = ReadItem(stream, P, ITransmissionData::Success);
        EXPECT_EQ(bytes, Pattern(size_t(P) * i + 7, uint8_t(i))) << i;
        EXPECT_EQ(lengths.size(), i + 1u);
    }
    // Close ends the item; an index without a file leaves nothing to read.
    stream.Close();
    uint8_t buffer[16];
    uint32_t read = 5;
    EXPECT_EQ(stream.Read(buffer, sizeof(buffer), read), ITransmissionData::Failed);
    EXPECT_EQ(read, 0u);
    stream.SelectItem(3);
    EXPECT_EQ(stream.Read(buffer, sizeof(buffer), read), ITransmissionData::Failed);

    FileTableStream table(FileTableStream::Table{{7, folder.Path() / "file0"}});
    table.SelectItem(7);
    EXPECT_EQ(table.Read(buffer, sizeof(buffer), read), ITransmissionData::Success);
    EXPECT_EQ(read, 7u);
    EXPECT_EQ(table.TotalSize(), 0u);
    EXPECT_FALSE(table.SupportsBundling());
}

TEST(FileTableStream, FilesThatCannotBeOpenedOrReadFail)
{
    const rdtest::ScratchFolder folder;
    WriteFile(folder.Path() / "real", Pattern(10));
    std::filesystem::create_symlink(folder.Path() / "real", folder.Path() / "link");
    std::filesystem::create_directory(folder.Path() / "folder");
    WriteFile(folder.Path() / "locked", Pattern(10));
    ::chmod((folder.Path() / "locked").c_str(), 0);

    FileTableStream stream(std::vector<std::wstring>{(folder.Path() / "link").wstring(), (folder.Path() / "folder").wstring(),
                                                     (folder.Path() / "missing").wstring(),
                                                     (folder.Path() / "locked").wstring()});
    for (uint32_t i = 0; i < 4; ++i) {
        if (i == 3 && ::geteuid() == 0)
            continue; // root reads it anyway
        stream.SelectItem(i);
        uint8_t buffer[16];
        uint32_t read = 0;
        EXPECT_EQ(stream.Read(buffer, sizeof(buffer), read), ITransmissionData::Failed) << i;
        EXPECT_EQ(read, 0u);
    }
}


// What a local process may put in an offered file's place after the offer: a FIFO (whose open
// would wait for a writer, and the transmitter's thread and its abort with it), a device, or a
// folder of the path turned into a link to another folder. Each fails to read, at once; a folder
// that was a link when the file was offered is followed as it was then.
TEST(FileTableStream, WhatTakesAnOfferedFilesPlaceAfterTheOfferIsNotRead)
{
    const rdtest::ScratchFolder folder;
    const auto& root = folder.Path();
    std::filesystem::create_directories(root / "shared");
    std::filesystem::create_directories(root / "private");
    WriteFile(root / "shared" / "report", Pattern(6, 1));
    WriteFile(root / "private" / "report", Pattern(6, 9));
    WriteFile(root / "shared" / "pipe", Pattern(6, 1));
    WriteFile(root / "shared" / "device", Pattern(6, 1));
    std::filesystem::create_directory_symlink(root / "shared", root / "via");

    FileTableStream stream(std::vector<std::wstring>{(root / "shared" / "pipe").wstring(),
                                                     (root / "shared" / "device").wstring(),
                                                     (root / "via" / "report").wstring(),
                                                     (root / "shared" / "report").wstring()});
    std::filesystem::remove(root / "shared" / "pipe");
    ASSERT_EQ(::mkfifo((root / "shared" / "pipe").c_str(), 0600), 0);
    std::filesystem::remove(root / "shared" / "device");
    std::filesystem::create_symlink("/dev/zero", root / "shared" / "device");
    // The link named in the offer now leads to the private folder: the offer meant the shared one.
    std::filesystem::remove(root / "via");
    std::filesystem::create_directory_symlink(root / "private", root / "via");
    uint8_t buffer[16];
    uint32_t read = 0;
    stream.SelectItem(2);
    EXPECT_EQ(stream.Read(buffer, sizeof(buffer), read), ITransmissionData::Success);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + read), Pattern(6, 1));

    // And the shared folder itself becomes a link to the private one.
    std::filesystem::rename(root / "shared", root / "moved");
    std::filesystem::create_directory_symlink(root / "private", root / "shared");
    for (uint32_t i : {0u, 1u, 2u, 3u}) {
        stream.SelectItem(i);
        read = 5;
        EXPECT_EQ(stream.Read(buffer, sizeof(buffer), read), ITransmissionData::Failed) << i;
        EXPECT_EQ(read, 0u) << i;
    }
    // Opened directly, a FIFO fails too rather than waiting for a writer.
    FileTableStream pipe(std::vector<std::wstring>{(root / "moved" / "pipe").wstring()});
    pipe.SelectItem(0);
    EXPECT_EQ(pipe.Read(buffer, sizeof(buffer), read), ITransmissionData::Failed);
}

} // namespace
} // namespace datastreamstest
