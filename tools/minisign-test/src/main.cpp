// minisign-test: makes test key pairs, signs files and publishes releases into the development
// service's data folder. For tests and development only.
#include <chrono>
#include "kv/read_file.h"
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "kv/atomic_file.h"
#include "kv/base64.h"
#include "kv/release/archive_writer.h"
#include "kv/release/signing.h"

namespace fs = std::filesystem;

namespace {

int usage()
{
    std::cerr << "usage:\n"
                 "  minisign-test keygen SECRET_KEY_FILE PUBLIC_KEY_FILE\n"
                 "      writes both files and prints the updater's public-key setting\n"
                 "  minisign-test sign SECRET_KEY_FILE FILE TRUSTED_COMMENT [--ed]\n"
                 "      writes FILE.minisig (\"ED\" over the BLAKE2b-512 digest; --ed signs the bytes)\n"
                 "  minisign-test publish SECRET_KEY_FILE BUNDLE_FOLDER DATA_FOLDER VERSION ORIGIN\n"
                 "      writes DATA_FOLDER/mac/VERSION/Kestrelvane.app.tar.gz and DATA_FOLDER/mac/latest.json\n";
    return 2;
}

// The error code from create_directories is dropped on purpose of flow: if the folder is still
// absent, the write itself fails and reports the path. Returns false after printing the reason.
bool write(const fs::path& path, std::string_view content, mode_t mode = 0644)
{
    std::error_code ec;
    if (path.has_parent_path())
        fs::create_directories(path.parent_path(), ec);
    auto result = kv::write_file_atomically(path, content, mode);
    if (!result)
        std::cerr << "minisign-test: " << path.string() << ": " << result.error << "\n";
    return static_cast<bool>(result);
}

// A file that can't be read and one that doesn't parse end in the same message and an empty
// result, so callers need only return 1.
std::optional<kv::release::KeyPair> load_keys(const fs::path& path)
{
    auto text = kv::read_file(path);
    auto keys = text ? kv::release::parse_secret_key_file(*text) : std::nullopt;
    if (!keys)
        std::cerr << "minisign-test: cannot read the secret key " << path.string() << "\n";
    return keys;
}

int keygen(const fs::path& secret, const fs::path& public_file)
{
    auto keys = kv::release::generate_key_pair();
    // The secret key is written first, readable by its owner only. If that fails, the || stops
    // before the public file, and the setting is printed only once both files exist.
    if (!write(secret, kv::release::secret_key_file(keys), 0600) ||
        !write(public_file, kv::release::public_key_file(keys)))
        return 1;
    std::cout << kv::release::public_key_setting(keys) << "\n";
    return 0;
}

int sign_file(const fs::path& secret, const fs::path& file, const std::string& comment, bool ed)
{
    auto keys = load_keys(secret);
    auto data = kv::read_file(file);
    if (!keys || !data)
        return 1;
    // The choice also decides the tag in the signature file, "Ed" for none and "ED" for blake2b.
    auto hashing = ed ? kv::release::Hashing::none : kv::release::Hashing::blake2b;
    return write(file.string() + ".minisig", kv::release::sign(*keys, *data, comment, hashing)) ? 0 : 1;
}

// Packs the bundle, signs the packed bytes and writes the archive followed by the manifest.
// Everything is prepared in memory, so a bad key or bundle folder leaves the data folder
// untouched.
int publish(const fs::path& secret, const fs::path& bundle, const fs::path& data, const std::string& version,
            const std::string& origin)
{
    auto keys = load_keys(secret);
    if (!keys)
        return 1;
    if (!fs::is_directory(bundle)) {
        std::cerr << "minisign-test: no bundle folder " << bundle.string() << "\n";
        return 1;
    }
    auto archive = kv::release::write_tar_gz(kv::release::entries_of_folder(bundle, "Kestrelvane.app"));
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // Tab-separated fields that the signature covers as well, so the version stated here can't be
    // altered without breaking it.
    std::string comment = "timestamp:" + std::to_string(now.count()) + "\tfile:Kestrelvane.app.tar.gz\tversion:" + version;
    auto signature = kv::release::sign(*keys, archive, comment);
    // ordered_json keeps the keys in this order. With origin O and version 1.2 the url is
    // O/mac/1.2/Kestrelvane.app.tar.gz, which must match the path written below. The signature
    // field holds the whole multi-line signature file as base64.
    nlohmann::ordered_json manifest = {
        {"version", version},
        {"notes", "Kestrelvane " + version},
        {"platforms",
         {{"darwin-x86_64-app",
           {{"url", origin + "/mac/" + version + "/Kestrelvane.app.tar.gz"},
            {"signature", kv::base64_encode(signature)}}}}},
    };
    // The archive goes first, so a failure here leaves latest.json as it was instead of naming an
    // archive that isn't there.
    if (!write(data / "mac" / version / "Kestrelvane.app.tar.gz", archive))
        return 1;
    return write(data / "mac" / "latest.json", manifest.dump(2) + "\n") ? 0 : 1;
}

} // namespace

// Exits with 0 on success, 1 when a command fails or throws, and 2 when the arguments match no
// command.
int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "keygen")
            return keygen(args[1], args[2]);
        // A fifth argument is accepted only if it is --ed, so the count alone then gives the flag;
        // any other fifth word falls through to usage.
        if ((args.size() == 4 || (args.size() == 5 && args[4] == "--ed")) && args[0] == "sign")
            return sign_file(args[1], args[2], args[3], args.size() == 5);
        if (args.size() == 6 && args[0] == "publish")
            return publish(args[1], args[2], args[3], args[4], args[5]);
    } catch (const std::exception& e) {
        std::cerr << "minisign-test: " << e.what() << "\n";
        return 1;
    }
    return usage();
}
