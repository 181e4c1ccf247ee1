/*
 * Runs real installs on throwaway folders: a test packs archive entries in memory, passes them to
 * `install` and then inspects the disk. The fixture builds a 1.0.0 bundle, a work folder and a
 * home folder, and the archive holds 2.0.0, so file contents tell which version ended up where.
 * Tests steer `install` through the options, replacing the exchange, the move or the privilege
 * helper to force one route or one failure. Whatever the outcome, the work folder must be empty
 * afterwards.
 */
#include <gtest/gtest.h>
#include "kv/read_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kv/release/archive_writer.h"
#include "kv/updates/install.h"

namespace fs = std::filesystem;
using kv::release::ArchiveEntry;
using Type = kv::release::ArchiveEntry::Type;

namespace {

// A file that cannot be read yields an empty string, so it shows up as a failed comparison and not
// as an exception.
std::string read(const fs::path& path)
{ return kv::read_file(path).value_or(std::string()); }

void write(const fs::path& path, const std::string& content, fs::perms perms = fs::perms(0644))
{
    fs::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the content is on disk
    // before the mode is set.
    std::ofstream(path, std::ios::binary) << content;
    // Set explicitly because the umask would otherwise decide the mode, and the scripts need their
    // execute bits.
    fs::permissions(path, perms);
}

// Fields are path, type, content, link target and mode. MacOS and Frameworks have no folder
// entries here. A symlink target is relative to the link's own folder, while a hard link names its
// target by full archive path. Core leads through Versions/Current to Versions/A/Core, two links
// deep.
std::vector<ArchiveEntry> new_release()
{
    return {
        {"Kestrelvane.app", Type::folder, {}, {}, 0755},
        {"Kestrelvane.app/Contents", Type::folder, {}, {}, 0755},
        {"Kestrelvane.app/Contents/MacOS/Kestrelvane", Type::file, "#!/bin/sh\necho 2.0.0\n", {}, 0755},
        {"Kestrelvane.app/Contents/Info.plist", Type::file, "version 2.0.0", {}, 0644},
        {"Kestrelvane.app/Contents/Frameworks/Core.framework/Versions/A/Core", Type::file, "core", {}, 0644},
        {"Kestrelvane.app/Contents/Frameworks/Core.framework/Versions/Current", Type::symlink, {}, "A", 0777},
        {"Kestrelvane.app/Contents/Frameworks/Core.framework/Core", Type::symlink, {}, "Versions/Current/Core", 0777},
        {"Kestrelvane.app/Contents/MacOS/helper", Type::file, "#!/bin/sh\n", {}, 04755},
        {"Kestrelvane.app/Contents/MacOS/same", Type::hardlink, {}, "Kestrelvane.app/Contents/MacOS/Kestrelvane", 0755},
    };
}

class Install : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X's in place, so it needs a writable string, and `root` can be
        // taken from it only after the call.
        std::string pattern = (fs::temp_directory_path() / "kv-install-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        bundle = root / "Applications" / "Kestrelvane.app";
        work = root / "work";
        home = root / "home";
        fs::create_directories(work);
        fs::create_directories(home);
        write(bundle / "Contents/MacOS/Kestrelvane", "#!/bin/sh\necho 1.0.0\n", fs::perms(0755));
        write(bundle / "Contents/Info.plist", "version 1.0.0");
        // Not part of the new release: if it is still there after an update, the new files were
        // merged into the old bundle and did not replace it.
        write(bundle / "Contents/Resources/old-only", "gone after the update");
        options.temp_folder = work;
        options.home = home;
        // This file is not created, so in the plain fixture no step can succeed by way of the
        // helper.
        options.privilege_helper = root / "no-helper";
    }
    void TearDown() override { fs::remove_all(root); }

    void expect_old_bundle_at(const fs::path& path)
    {
        EXPECT_EQ(read(path / "Contents/Info.plist"), "version 1.0.0") << path;
        EXPECT_TRUE(fs::exists(path / "Contents/Resources/old-only")) << path;
    }
    void expect_new_bundle()
    {
        EXPECT_EQ(read(bundle / "Contents/Info.plist"), "version 2.0.0");
        EXPECT_FALSE(fs::exists(bundle / "Contents/Resources/old-only"));
        // Readable only if both symlinks in the framework were recreated with working targets.
        EXPECT_EQ(read(bundle / "Contents/Frameworks/Core.framework/Core"), "core");
        auto exe = fs::status(bundle / "Contents/MacOS/Kestrelvane").permissions();
        EXPECT_EQ(exe & fs::perms::owner_exec, fs::perms::owner_exec);
        EXPECT_EQ(fs::status(bundle).permissions(), fs::perms(0755));
        // Set-id bits never come from a downloaded archive.
        EXPECT_EQ(fs::status(bundle / "Contents/MacOS/helper").permissions(), fs::perms(0755));
        EXPECT_EQ(read(bundle / "Contents/MacOS/same"), "#!/bin/sh\necho 2.0.0\n");
    }
    void expect_no_leftovers() { EXPECT_TRUE(fs::is_empty(work)) << "staging or backup folder left behind"; }

    // Moves that fail with `error` whenever `fails` says so, and count the calls.
    void fail_moves(std::function<bool(const fs::path&, const fs::path&)> fails, int error)
    {
        // The lambda outlives this function, so `real`, `fails` and `error` are captured by copy.
        // Only the move is replaced; the exchange stays as the test set it.
        auto real = kv::updates::system_moves();
        options.moves.move = [=, this](const fs::path& a, const fs::path& b) {
            // Counted before `fails` is asked, so a predicate that reads `moves_made` sees the
            // number of the current move, starting at 1.
            ++moves_made;
            return fails(a, b) ? error : real.move(a, b);
        };
    }

    fs::path root, bundle, work, home;
    kv::updates::InstallOptions options;
    int moves_made = 0;
};

} // namespace

TEST_F(Install, ExchangesTheBundleAtomicallyAndLeavesNothingBehind)
{
    int exchanges = 0;
    auto real = kv::updates::system_moves();
    options.moves.exchange = [&](const fs::path& a, const fs::path& b) {
        ++exchanges;
        return real.exchange(a, b);
    };
    // Nothing fails here; the wrapper is installed only to count moves, which must stay at zero
    // when the exchange works.
    fail_moves([](auto&, auto&) { return false; }, 0);
    auto result = kv::updates::install(bundle, kv::release::write_tar_gz(new_release()), options);
    ASSERT_TRUE(result) << result.error;
    expect_new_bundle();
    EXPECT_EQ(exchanges, 1);
    EXPECT_EQ(moves_made, 0);
    expect_no_leftovers();
    // The bundle must be the only entry in its folder, so no previous version was left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "Applications"), fs::directory_iterator()), 1);
}

TEST_F(Install, TwoMovesWhenTheExchangeIsNotSupported)
{
    // Only the exchange is refused. The move is left alone, so the fallback of moving the old
    // bundle aside and the new one in runs for real.
    options.moves.exchange = [](auto&, auto&) { return EINVAL; };
    auto result = kv::updates::install(bundle, kv::release::write_tar_gz(new_release()), options);
    ASSERT_TRUE(result) << result.error;
    expect_new_bundle();
    expect_no_leftovers();
}

TEST_F(Install, CorruptArchiveLeavesTheBundleUntouched)
{
    auto archive = kv::release::write_tar_gz(new_release());
    // Cut in half, not gzip at all, and empty: each must fail before the installed bundle is
    // touched.
    for (auto broken : {archive.substr(0, archive.size() / 2), std::string("not an archive at all"), std::string()}) {
        auto result = kv::updates::install(bundle, broken, options);
        EXPECT_FALSE(result);
        expect_old_bundle_at(bundle);
        expect_no_leftovers();
    }
    // Damage the tar reader alone would not see: the gzip trailer's checksum, and bytes after it.
    auto flipped = archive;
    // A gzip file ends with four bytes of CRC-32 and four of length, so size() - 6 is the third
    // checksum byte. The compressed data stays intact, and only a reader that checks the trailer
    // notices.
    flipped[flipped.size() - 6] ^= 0x55;
    for (const auto& broken : {flipped, archive + "trailing"}) {
        EXPECT_FALSE(kv::updates::install(bundle, broken, options));
        expect_old_bundle_at(bundle);
        expect_no_leftovers();
    }
}

TEST_F(Install, EntriesEscapingTheStagingFolderFailTheInstall)
{
    // "link down then up" is the subtle row: seen from Contents, "MacOS/../.." is the bundle root,
    // still inside, and yet it must be refused. The last row stays inside too, but its target does
    // not exist.
    struct Case {
        const char* what;
        ArchiveEntry entry;
    } cases[] = {
        {"absolute path", {"/tmp/kv-escape-absolute", Type::file, "x", {}, 0644}},
        {"dot-dot path", {"Kestrelvane.app/../../escaped", Type::file, "x", {}, 0644}},
        {"dot-dot inside", {"Kestrelvane.app/Contents/../../../escaped", Type::file, "x", {}, 0644}},
        {"absolute link", {"Kestrelvane.app/Contents/etc", Type::symlink, {}, "/etc", 0777}},
        {"climbing link", {"Kestrelvane.app/Contents/up", Type::symlink, {}, "../../escaped", 0777}},
        {"link down then up", {"Kestrelvane.app/Contents/up", Type::symlink, {}, "MacOS/../..", 0777}},
        {"hard link out", {"Kestrelvane.app/Contents/hard", Type::hardlink, {}, "../escaped", 0644}},
        {"hard link to nothing", {"Kestrelvane.app/Contents/nothing", Type::hardlink, {}, "Kestrelvane.app/missing", 0644}},
    };
    for (const auto& c : cases) {
        auto entries = new_release();
        entries.push_back(c.entry);
        // A valid entry follows the bad one, so skipping the bad entry and carrying on would not
        // pass.
        entries.push_back({"Kestrelvane.app/Contents/after", Type::file, "after", {}, 0644});
        auto result = kv::updates::install(bundle, kv::release::write_tar_gz(entries), options);
        EXPECT_FALSE(result) << c.what;
        expect_old_bundle_at(bundle);
        expect_no_leftovers();
        // A stray file's landing place depends on where staging happens, so the work folder, the
        // root and Applications are all checked.
        EXPECT_FALSE(fs::exists(root / "escaped")) << c.what;
        EXPECT_FALSE(fs::exists(root / "Applications/escaped")) << c.what;
    }
    EXPECT_FALSE(fs::exists("/tmp/kv-escape-absolute"));
}

TEST_F(Install, NoEntryIsWrittenThroughALink)
{
    // Two links that each stay inside but together lead out: a/b/s -> ../.. is the bundle root,
    // and a file written through s/.. would land beside the bundle.
    auto entries = new_release();
    entries.push_back({"Kestrelvane.app/a/b/s", Type::symlink, {}, "../..", 0777});
    entries.push_back({"Kestrelvane.app/a/b/s/../escaped", Type::file, "x", {}, 0644});
    EXPECT_FALSE(kv::updates::install(bundle, kv::release::write_tar_gz(entries), options));
    // Drops only the last entry; the link s stays, so each attempt is s plus one other entry.
    entries.pop_back();
    entries.push_back({"Kestrelvane.app/a/b/t", Type::symlink, {}, "s/..", 0777});
    EXPECT_FALSE(kv::updates::install(bundle, kv::release::write_tar_gz(entries), options));
    entries.pop_back();
    // This would land at Kestrelvane.app/escaped, inside the bundle, and is refused all the same:
    // passing through a link is enough.
    entries.push_back({"Kestrelvane.app/a/b/s/escaped", Type::file, "x", {}, 0644});
    EXPECT_FALSE(kv::updates::install(bundle, kv::release::write_tar_gz(entries), options));
    expect_old_bundle_at(bundle);
    expect_no_leftovers();
    EXPECT_FALSE(fs::exists(root / "Applications/escaped"));
}

TEST_F(Install, FailingSecondMoveRestoresTheOldBundle)
{
    options.moves.exchange = [](auto&, auto&) { return EXDEV; };
    // The second and third moves both target the bundle. The count lets the third through, so
    // putting the old bundle back succeeds.
    fail_moves([this](const fs::path&, const fs::path& to) { return to == bundle && moves_made == 2; }, EIO);
    auto result = kv::updates::install(bundle, kv::release::write_tar_gz(new_release()), options);
    EXPECT_FALSE(result);
    EXPECT_EQ(moves_made, 3); // aside, (failed) into place, back
    expect_old_bundle_at(bundle);
    expect_no_leftovers();
}

TEST_F(Install, FailedRestoreKeepsThePreviousVersionBesideTheBundle)
{
    options.moves.exchange = [](auto&, auto&) { return EXDEV; };
    // Without a count, the restore fails as well as the install, so the old bundle cannot return
    // to its own path.
    fail_moves([this](const fs::path&, const fs::path& to) { return to == bundle; }, EIO);
    auto result = kv::updates::install(bundle, kv::release::write_tar_gz(new_release()), options);
    EXPECT_FALSE(result);
    // The error reported is that of the first failure, not of the restore that failed after it.
    EXPECT_EQ(result.error, "Failed to move the new app into place");
    EXPECT_FALSE(fs::exists(bundle));
    expect_old_bundle_at(root / "Applications/Kestrelvane (previous version).app");
    expect_no_leftovers();
}

TEST_F(Install, PreviousVersionGoesHomeWhenItsNameIsTaken)
{
    // Occupies the name beside the bundle, so the old version has to go to the home folder.
    fs::create_directories(root / "Applications/Kestrelvane (previous version).app");
    options.moves.exchange = [](auto&, auto&) { return EXDEV; };
    fail_moves([this](const fs::path&, const fs::path& to) { return to == bundle; }, EIO);
    EXPECT_FALSE(kv::updates::install(bundle, kv::release::write_tar_gz(new_release()), options));
    expect_old_bundle_at(home / "Kestrelvane (previous version).app");
    expect_no_leftovers();
}

// The privileged steps run through a helper that here simply runs its arguments, as a granted
// prompt would. The folder names carry quotes, "$(…)" and spaces: none of it may reach a shell
// as code.
class PrivilegedInstall : public Install {
protected:
    void SetUp() override
    {
        // Must come first: it creates the tree that is renamed below and sets the paths that are
        // then replaced.
        Install::SetUp();
        auto odd = root / "it's \"odd\" $(touch pwned) `touch pwned2`";
        fs::create_directories(odd);
        fs::rename(root / "Applications", odd / "Applications");
        bundle = odd / "Applications" / "Kestrelvane.app";
        options.privilege_helper = root / "helper";
        // "$@" passes each argument on as one word, and exec makes the command's exit status the
        // helper's own.
        write(options.privilege_helper, "#!/bin/sh\nexec \"$@\"\n", fs::perms(0755));
        // A permission error, unlike EINVAL or EXDEV in the tests above, is what sends the install
        // to the helper.
        options.moves.exchange = [](auto&, auto&) { return EACCES; };
    }
};

TEST_F(PrivilegedInstall, SwapsThroughTheHelper)
{
    // Every direct move is denied too, so success can only have come through the helper.
    fail_moves([](auto&, auto&) { return true; }, EACCES);
    auto result = kv::updates::install(bundle, kv::release::write_tar_gz(new_release()), options);
    ASSERT_TRUE(result) << result.error;
    expect_new_bundle();
    expect_no_leftovers();
    // A touch run by a shell would leave its file in the working directory, hence the relative
    // names.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));
    EXPECT_FALSE(fs::exists(root / "pwned"));
}

TEST_F(PrivilegedInstall, RefusedPromptLeavesTheBundleUntouched)
{
    // Exits without running its arguments, so nothing is swapped.
    write(options.privilege_helper, "#!/bin/sh\nexit 126\n", fs::perms(0755));
    fail_moves([](auto&, auto&) { return true; }, EPERM);
    EXPECT_FALSE(kv::updates::install(bundle, kv::release::write_tar_gz(new_release()), options));
    expect_old_bundle_at(bundle);
    expect_no_leftovers();
}

TEST_F(PrivilegedInstall, NoHelperMeansFailure)
{
    // Only the exchange is denied here, and plain moves would work in this folder. The install
    // must still fail, so a permission error does not fall back to them.
    options.privilege_helper = root / "missing-helper";
    EXPECT_FALSE(kv::updates::install(bundle, kv::release::write_tar_gz(new_release()), options));
    expect_old_bundle_at(bundle);
    expect_no_leftovers();
}
