#include "main/download_target.h"

#include <glib.h>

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

// Letters, digits and their marks come from the Unicode tables themselves: the same in every
// locale, and with no locale installed at all (CTest runs these once more with locales refused).
TEST(DownloadNames, LettersDigitsAndMarksOfEveryScript) {
    const std::pair<std::string, std::string> cases[] = {
        {"हिंदी रिपोर्ट.txt", "Kestrelvane-हिंदी रिपोर्ट.txt"}, // vowel signs and virama stay
        {"தமிழ்.txt", "Kestrelvane-தமிழ்.txt"},
        {"مَرْحَبًا بالعالم.csv", "Kestrelvane-مَرْحَبًا بالعالم.csv"},
        {"שָׁלוֹם.md", "Kestrelvane-שָׁלוֹם.md"},
        {"ภาษาไทย.pdf", "Kestrelvane-ภาษาไทย.pdf"},
        {"한국어 문서.md", "Kestrelvane-한국어 문서.md"},
        {"Ελληνικά - Русский отчёт.pdf", "Kestrelvane-Ελληνικά - Русский отчёт.pdf"},
        {"日本語の資料.zip", "Kestrelvane-日本語の資料.zip"},
        {"ʻōlelo ბ.txt", "Kestrelvane-ʻōlelo ბ.txt"},
        {"e\u0301te\u0301.txt", "Kestrelvane-e\u0301te\u0301.txt"}, // decomposed accents
        {"٣٤٥ １２３ Ⅻ.txt", "Kestrelvane-٣٤٥ １２３ Ⅻ.txt"},        // digits and letter numbers
        {"€100 £ ¥.csv", "Kestrelvane-_100 _ _.csv"},                 // symbols are replaced
        {"Ⓐ①²½.txt", "Kestrelvane-____.txt"},
        {"emoji😀.png", "Kestrelvane-emoji_.png"},
        {"x\u200by\u00a0z.txt", "Kestrelvane-x_y_z.txt"}, // format characters and other spaces
    };
    for (const auto& [suggested, expected] : cases)
        EXPECT_EQ(download_base_name(suggested), expected) << suggested;
}

TEST_F(Downloads, LongNamesFitTheFileSystemInEveryCandidate) {
    auto repeat = [](std::string_view unit, int times) {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += unit;
        return out;
    };
    // One to four bytes a character, with kept extensions of each length and with none.
    const std::string names[] = {
        repeat("日", 80) + ".txt",    repeat("日", 110),           repeat("é", 109) + ".md",
        repeat("𠀀", 105) + ".jpeg", repeat("a", 106) + ".txt",   repeat("ü", 60) + repeat("日", 45) + ".pdf",
    };
    for (const auto& suggested : names) {
        const auto first = download_base_name(suggested);
        ASSERT_TRUE(first) << suggested;
        for (int attempt : {0, 1, 999}) {
            const auto name = download_base_name(suggested, attempt);
            EXPECT_LE(name->size(), kv::host::k_max_name_bytes) << *name;
            EXPECT_TRUE(g_utf8_validate(name->data(), static_cast<gssize>(name->size()), nullptr)) << *name;
        }
        // The first candidate is saved for real: the file system takes the name.
        auto path = download_target(k_blob, folder, suggested);
        ASSERT_TRUE(path) << suggested;
        EXPECT_EQ(path->filename().string(), *first);
        std::ofstream(*path) << "x";
        EXPECT_TRUE(fs::exists(*path)) << *path;
        // The numbered candidates share the first one's stem.
        EXPECT_EQ(download_target(k_blob, folder, suggested)->filename().string(), *download_base_name(suggested, 1));
    }
    // 80 CJK characters (240 bytes) and ".txt" need a cut of three characters to leave room for " (999)".
    EXPECT_EQ(download_base_name(repeat("日", 80) + ".txt"), "Kestrelvane-" + repeat("日", 77) + ".txt");
    // Short names are not cut.
    EXPECT_EQ(download_base_name(repeat("日", 70) + ".txt"), "Kestrelvane-" + repeat("日", 70) + ".txt");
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
