#include "main/download_target.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using kv::host::download_base_name;
using kv::host::download_target;

namespace {

constexpr std::string_view k_blob = "blob:kestrelvane://localhost/5f1c2a9e-1d2b-4c55-9a01-6a7b8c9d0e1f";

class Downloads : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kv-downloads-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    void touch(const std::string& name) { std::ofstream(folder / name) << "x"; }
    std::optional<std::string> target(std::string_view suggested, std::string_view url = k_blob) {
        auto path = download_target(url, folder, suggested);
        if (!path)
            return std::nullopt;
        EXPECT_EQ(path->parent_path(), folder);
        return path->filename().string();
    }

    fs::path folder;
};

} // namespace

TEST(DownloadNames, SanitisedStemAndKeptExtensions) {
    const std::pair<std::string, std::string> cases[] = {
        {"report.PDF", "Kestrelvane-report.PDF"},
        {"run.exe", "Kestrelvane-run.exe.bin"},
        {"archive.tar.gz", "Kestrelvane-archive.tar.gz.bin"},
        {"notes", "Kestrelvane-notes.bin"},
        {"..hidden.txt", "Kestrelvane-hidden.txt"},
        {"/tmp/elsewhere/../x/photo.JpEg", "Kestrelvane-photo.JpEg"},
        {"dir/file.csv/", "Kestrelvane-file.csv"},
        {"a:b*c?.md", "Kestrelvane-a_b_c_.md"},
        {"  spaced name (2).json. ", "Kestrelvane-spaced name (2).json"},
        {"\xe2\x80\x8f\xe2\x80\xae.txt", "Kestrelvane-__.txt"}, // direction controls are replaced
        {"Übersicht-ñ_日本.zip", "Kestrelvane-Übersicht-ñ_日本.zip"},
        {"***", "Kestrelvane-___.bin"},
        {"...", "Kestrelvane-.bin"},
        {"  . ", "Kestrelvane-.bin"},
        {"a\nb.txt", "Kestrelvane-a_b.txt"},
        {".md", "Kestrelvane-md.bin"}, // leading dots go first, leaving no extension
    };
    for (const auto& [suggested, expected] : cases)
        EXPECT_EQ(download_base_name(suggested), expected) << suggested;

    // 110 characters are kept before sanitising, so a long name loses its extension.
    const std::string long_name = std::string(106, 'a') + ".txt";
    EXPECT_EQ(download_base_name(long_name), "Kestrelvane-" + long_name);
    EXPECT_EQ(download_base_name(std::string(300, 'b') + ".txt"), "Kestrelvane-" + std::string(110, 'b') + ".bin");
    // The limit counts characters, not bytes.
    std::string accented;
    for (int i = 0; i < 120; ++i)
        accented += "é";
    EXPECT_EQ(download_base_name(accented)->size(), std::string("Kestrelvane-.bin").size() + 110 * 2);

    for (const char* bad : {"", "/", "dir/..", ".", "bad\xff.txt"})
        EXPECT_FALSE(download_base_name(bad)) << bad;
    EXPECT_EQ(download_base_name("x.txt", 7), "Kestrelvane-x (7).txt");
}

TEST_F(Downloads, SecondCopyGetsTheNextFreeNumber) {
    EXPECT_EQ(target("report.PDF"), "Kestrelvane-report.PDF");
    touch("Kestrelvane-report.PDF");
    EXPECT_EQ(target("report.PDF"), "Kestrelvane-report (1).PDF");
    touch("Kestrelvane-report (1).PDF");
    fs::create_directory(folder / "Kestrelvane-report (2).PDF"); // a folder is taken too
    fs::create_symlink(folder / "missing", folder / "Kestrelvane-report (3).PDF"); // dangling link
    EXPECT_EQ(target("report.PDF"), "Kestrelvane-report (4).PDF");
    EXPECT_EQ(target("other/report.PDF"), "Kestrelvane-report (4).PDF");
}

TEST_F(Downloads, GivesUpAfterAThousandCandidates) {
    touch("Kestrelvane-full.txt");
    for (int i = 1; i <= 998; ++i)
        touch("Kestrelvane-full (" + std::to_string(i) + ").txt");
    EXPECT_EQ(target("full.txt"), "Kestrelvane-full (999).txt");
    touch("Kestrelvane-full (999).txt");
    EXPECT_FALSE(target("full.txt"));
    touch("Kestrelvane-full (1000).txt"); // never a candidate
    EXPECT_FALSE(target("full.txt"));
}

TEST_F(Downloads, OnlyBlobsOfOurOwnPagesOrOpaqueOrigins) {
    EXPECT_TRUE(target("a.txt", "blob:kestrelvane://localhost/uuid"));
    EXPECT_TRUE(target("a.txt", "blob:http://localhost:5173/uuid"));
    EXPECT_TRUE(target("a.txt", "blob:null/uuid"));
    EXPECT_TRUE(target("a.txt", "BLOB:kestrelvane://localhost/uuid"));
    for (const char* url : {"https://kestrelvane.app/api/workspace?team=t&file=f", "data:text/plain,hi",
                            "blob:https://evil.example/uuid", "blob:http://localhost:5174/uuid",
                            "blob:kestrelvane://LOCALHOST/uuid", "blob:nullx/uuid", "blob:", "blob:not a url",
                            "file:///etc/passwd", "kestrelvane://localhost/file.txt", "blob://localhost/uuid"})
        EXPECT_FALSE(target("a.txt", url)) << url;
}

TEST_F(Downloads, FolderMustBeAbsoluteAndUsable) {
    EXPECT_FALSE(download_target(k_blob, "relative/Downloads", "a.txt"));
    EXPECT_FALSE(download_target(k_blob, "", "a.txt"));
    // A folder that cannot be looked into yields no "not found" answer, so nothing is chosen.
    touch("plain-file");
    EXPECT_FALSE(download_target(k_blob, folder / "plain-file", "a.txt"));
}
