// A tree of 100 000 small files (100 folders of 10 subfolders of 100 files) made once in a private
// folder beside the benchmark program (in the build folder) and removed at exit, and the yardstick
// walk over it: std::filesystem::recursive_directory_iterator with symlink_status, the least a walk
// that tells links from folders costs.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace rdbench {

struct BenchFileTree {
    static constexpr int kFolders = 100;
    static constexpr int kSubfolders = 10;
    static constexpr int kFilesPerSubfolder = 100;
    static constexpr int64_t kFiles = int64_t(kFolders) * kSubfolders * kFilesPerSubfolder;

    BenchFileTree()
    {
        namespace fs = std::filesystem;
        std::string pattern = (fs::read_symlink("/proc/self/exe").parent_path() / "rd-bench-tree-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        const fs::path top = folder / "tree";
        for (int i = 0; i < kFolders; ++i) {
            for (int j = 0; j < kSubfolders; ++j) {
                const fs::path sub = top / ("folder" + std::to_string(i)) / ("sub" + std::to_string(j));
                fs::create_directories(sub);
                for (int k = 0; k < kFilesPerSubfolder; ++k) {
                    const int fd = ::open((sub / ("file" + std::to_string(k) + ".dat")).c_str(),
                                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                    if (fd < 0 || ::write(fd, "data", 1 + k % 4) < 0)
                        std::abort();
                    ::close(fd);
                }
            }
        }
    }
    ~BenchFileTree()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    BenchFileTree(const BenchFileTree&) = delete;
    BenchFileTree& operator=(const BenchFileTree&) = delete;

    static const BenchFileTree& Shared()
    {
        static BenchFileTree tree;
        return tree;
    }

    // The regular files below the tree's top, counted by the yardstick walk.
    int64_t YardstickWalk() const
    {
        namespace fs = std::filesystem;
        int64_t files = 0;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder / "tree")) {
            if (entry.symlink_status().type() == fs::file_type::regular)
                ++files;
        }
        return files;
    }

    std::filesystem::path folder;
};

} // namespace rdbench
