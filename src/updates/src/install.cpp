// Putting a verified, unpacked release in place of the installed bundle.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "kv/updates/eligibility.h"
#include "kv/updates/install.h"

// Handed to posix_spawn in run_privileged, so the helper and its shell inherit this process's
// environment.
extern char** environ;

namespace kv::updates {
namespace fs = std::filesystem;
namespace {

InstallResult fail(std::string text) { return {false, std::move(text)}; }

// Of the move errors, these two alone let swap_in turn to the privileged helper; a full disk
// (ENOSPC), for example, does not.
bool permission_error(int error) { return error == EACCES || error == EPERM; }

// lstat does not follow links, so a dangling symbolic link still counts as present and its name is
// not reused. Any lstat failure reads as absent.
bool present(const fs::path& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// Follows links, because what matters is the file system on which entries created under the path
// would land.
std::optional<dev_t> device_of(const fs::path& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st.st_dev;
}

// A working place on the bundle's file system, so that the final swap is one rename.
std::optional<fs::path> working_place(const fs::path& bundle, const fs::path& temp_folder)
{
    auto bundle_device = device_of(bundle);
    if (!bundle_device)
        return std::nullopt;
    std::error_code ec;
    fs::path temp = temp_folder.empty() ? fs::temp_directory_path(ec) : temp_folder;
    // A temp folder that cannot be read gives nullopt, which differs from the bundle's device, so
    // the choice falls through to the bundle's parent. Without a match there is no place at all,
    // since rename fails with EXDEV across file systems.
    if (!ec && device_of(temp) == bundle_device)
        return temp;
    if (device_of(bundle.parent_path()) == bundle_device)
        return bundle.parent_path();
    return std::nullopt;
}

// mkdtemp overwrites the six X characters in the buffer, so the string holds the real name
// afterwards. The new folder has mode 0700, which is why install widens the staging folder later.
std::optional<fs::path> fresh_folder(const fs::path& place, const std::string& stem)
{
    std::string pattern = (place / (stem + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        return std::nullopt;
    return fs::path(pattern);
}

// Best effort: errors are dropped, so a leftover folder does not change the result of an install.
void remove_tree(const fs::path& path)
{
    std::error_code ec;
    fs::remove_all(path, ec);
}

// The privileged steps: the same swap or two moves, then touch. The paths arrive as positional
// parameters and are only ever expanded inside double quotes, so no path can change the command.
constexpr const char* privileged_script = R"(bundle=$1 staging=$2 backup=$3
if perl -e 'exit(syscall($ARGV[0] + 0, -100, $ARGV[1], -100, $ARGV[2], 2) == 0 ? 0 : 1)' "$4" "$bundle" "$staging" 2>/dev/null; then
  rm -rf -- "$staging"
else
  mv -T -- "$bundle" "$backup/current_app" || exit 1
  if ! mv -T -- "$staging" "$bundle"; then
    mv -T -- "$backup/current_app" "$bundle"
    exit 1
  fi
  rm -rf -- "$backup/current_app"
fi
touch -c -- "$bundle"
exit 0
)";

// Blocks until the helper exits. True means that the script reported success, false covers a
// missing helper, a failed start and a failed script alike.
bool run_privileged(const fs::path& helper, const fs::path& bundle, const fs::path& staging, const fs::path& backup)
{
    if (helper.empty() || ::access(helper.c_str(), X_OK) != 0)
        return false;
    // Perl's syscall takes a raw number, which differs between architectures, so the value known
    // at build time travels as $4.
    std::string syscall_number = std::to_string(SYS_renameat2);
    // The word after the script becomes $0, here "kv-update", so the bundle is $1, the staging
    // folder $2 and the backup folder $3.
    std::vector<std::string> args = {helper.string(), "/bin/sh", "-c", privileged_script, "kv-update",
                                     bundle.string(), staging.string(), backup.string(), syscall_number};
    // These pointers borrow the buffers of args, so args must not change until the spawn call has
    // returned.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, helper.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    // A signal can interrupt the wait; without the retry the caller would clean up while the
    // helper is still moving folders.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Moves the old version out of the backup folder to "<name> (previous version).app" beside the
// bundle, or into the home folder when that fails.
void rescue(const fs::path& bundle, const fs::path& old_version, const fs::path& home, const MoveOps& moves)
{
    // An existing entry under this name is left alone and the home folder is tried instead. If
    // both names are taken, the old version stays in the backup folder, which install then keeps.
    auto beside = previous_version_name(bundle);
    if (!present(beside) && moves.move(old_version, beside) == 0)
        return;
    if (!home.empty()) {
        auto in_home = home / beside.filename();
        if (!present(in_home))
            (void)moves.move(old_version, in_home);
    }
}

// Swaps staging into place: the exchange, else two moves, else the privileged steps.
bool swap_in(const fs::path& bundle, const fs::path& staging, const fs::path& backup, const InstallOptions& options)
{
    const auto& moves = options.moves;
    // The exchange leaves no moment without a bundle. Afterwards the staging path holds the old
    // version.
    int error = moves.exchange(bundle, staging);
    if (error == 0) {
        remove_tree(staging); // the old version
        return true;
    }
    // Any other error, such as EINVAL from a file system without exchange support, leads to the
    // two plain moves.
    bool denied = permission_error(error);
    if (!denied) {
        auto old_version = backup / "current_app";
        error = moves.move(bundle, old_version);
        if (error == 0) {
            error = moves.move(staging, bundle);
            if (error == 0) {
                remove_tree(old_version);
                return true;
            }
            // The error from the failed second move is kept in `error`, so once the old bundle is
            // back, a permission problem can still go to the helper.
            if (moves.move(old_version, bundle) != 0)
                return false; // the caller rescues the old version
        }
        denied = permission_error(error);
    }
    return denied && run_privileged(options.privilege_helper, bundle, staging, backup);
}

} // namespace

// Each operation returns 0 or the errno value, which swap_in needs to tell a denied move from
// other failures.
MoveOps system_moves()
{
    return {
        [](const fs::path& a, const fs::path& b) {
            return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
        },
        [](const fs::path& a, const fs::path& b) { return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : errno; },
    };
}

// Expects an archive whose signature has been checked already, as run_check does. The staging
// folder itself becomes the bundle, so extraction, mode and swap must follow in this order.
InstallResult install(const fs::path& bundle, std::string_view archive, const InstallOptions& options)
{
    struct stat st{};
    // Because lstat is used, a symbolic link in place of the bundle folder is refused too.
    if (::lstat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail("The installed bundle is missing");
    auto place = working_place(bundle, options.temp_folder);
    if (!place)
        return fail("No working folder on the bundle's file system");
    auto backup = fresh_folder(*place, "kv-update-backup");
    if (!backup)
        return fail("Could not create the backup folder");
    auto staging = fresh_folder(*place, "kv-update-staging");
    if (!staging) {
        remove_tree(*backup);
        return fail("Could not create the staging folder");
    }

    auto extracted = extract_archive(archive, *staging);
    if (!extracted) {
        remove_tree(*staging);
        remove_tree(*backup);
        return extracted;
    }
    if (::chmod(staging->c_str(), 0755) != 0) {
        remove_tree(*staging);
        remove_tree(*backup);
        return fail("Could not set the mode of the new bundle");
    }

    bool swapped = swap_in(bundle, *staging, *backup, options);
    auto old_version = *backup / "current_app";
    // Needed when the bundle was moved out and neither the new nor the old one could be moved in.
    if (!swapped && !present(bundle) && present(old_version))
        rescue(bundle, old_version, options.home, options.moves);
    remove_tree(*staging);
    // An old version still in there may be the last working copy, so the backup folder is then
    // left on disk.
    if (!present(old_version))
        remove_tree(*backup);
    if (!swapped)
        return fail("Failed to move the new app into place");
    // Tell the system the bundle changed.
    (void)::utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);
    return {true, {}};
}

} // namespace kv::updates
