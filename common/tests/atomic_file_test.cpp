/*
 * Checks that an atomic write replaces content, applies the mode and leaves no temporary file, and
 * that a missing folder gives an error text.
 */
#include "kv/atomic_file.h"
#include "kv/read_file.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {
std::string read(const fs::path& p) { return kv::read_file(p).value_or(std::string()); }
} // namespace

TEST(AtomicFile, ReplacesContentWithMode) {
    // The process id keeps parallel runs out of each other's folder, so the count of one entry
    // below holds.
    fs::path dir = fs::temp_directory_path() / ("kv-atomic-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path file = dir / "settings.json";
    ASSERT_TRUE(kv::write_file_atomically(file, "first", 0600));
    ASSERT_TRUE(kv::write_file_atomically(file, "second", 0600));
    EXPECT_EQ(read(file), "second");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing but the file itself is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

TEST(AtomicFile, FailsCleanlyInMissingFolder) {
    // The temporary file cannot be created here, so the error comes from the first step.
    auto result = kv::write_file_atomically("/nonexistent-kv-folder/x.json", "x");
    EXPECT_FALSE(result);
    EXPECT_FALSE(result.error.empty());
}
