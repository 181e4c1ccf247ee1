// Fuzzes unpacking of the release archive. The input is a tar stream, compressed here as a
// release is (an input that already starts with the gzip magic is passed as it is). Whether the
// archive is accepted or refused, nothing may be written outside the staging folder: the folder
// beside it stays as it was, no link in the staging folder leads out of it, no file there is a
// hard link to a file outside, and no file keeps a set-id or sticky bit.
#include "kv/updates/install.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <zlib.h>

#include "fuzz_check.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_untouched = "untouched\n";

struct Sandbox {
    fs::path root;    // holds only `stage` and `outside`
    fs::path stage;   // made afresh for every input
    fs::path outside; // one file, `keep`, that no input may change
};

Sandbox make_sandbox() {
    const fs::path root = kv::fuzz::scratch_folder("extract");
    Sandbox box{root, root / "stage", root / "outside"};
    fs::create_directory(box.outside);
    std::ofstream(box.outside / "keep") << k_untouched;
    // A crafted header may claim a huge (sparse) file; keep every write small instead of filling
    // the disk, and let the write fail rather than the signal end the run.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4 << 20, 4 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return box;
}

const Sandbox& sandbox() {
    static const Sandbox box = make_sandbox();
    return box;
}

std::string gzip(std::string_view bytes) {
    z_stream stream{};
    if (deflateInit2(&stream, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        kv::fuzz::fail("deflateInit2", __FILE__, __LINE__);
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    KV_FUZZ_CHECK(deflate(&stream, Z_FINISH) == Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

bool inside(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_normal().lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

void check_outside_untouched(const Sandbox& box) {
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(box.root)) {
        ++entries;
        KV_FUZZ_CHECK(entry.path() == box.stage || entry.path() == box.outside);
    }
    KV_FUZZ_CHECK(entries == 2);
    std::size_t kept = 0;
    for (const auto& entry : fs::directory_iterator(box.outside)) {
        ++kept;
        KV_FUZZ_CHECK(entry.path().filename() == "keep");
    }
    KV_FUZZ_CHECK(kept == 1);
    struct stat st{};
    KV_FUZZ_CHECK(::lstat((box.outside / "keep").c_str(), &st) == 0);
    KV_FUZZ_CHECK(S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size == std::ssize(k_untouched));
}

void check_stage(const Sandbox& box) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(box.stage, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path& path = it->path();
        struct stat st{};
        KV_FUZZ_CHECK(::lstat(path.c_str(), &st) == 0);
        KV_FUZZ_CHECK((st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0);
        if (S_ISLNK(st.st_mode)) {
            const fs::path target = fs::read_symlink(path);
            KV_FUZZ_CHECK(target.is_relative());
            KV_FUZZ_CHECK(inside(path.parent_path() / target, box.stage));
        } else {
            KV_FUZZ_CHECK(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
        }
    }
    KV_FUZZ_CHECK(!ec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Sandbox& box = sandbox();
    const std::string_view input = kv::fuzz::text_of(data, size);
    const std::string archive = input.starts_with("\x1f\x8b") ? std::string(input) : gzip(input);

    fs::create_directory(box.stage);
    (void)kv::updates::extract_archive(archive, box.stage);
    check_outside_untouched(box);
    check_stage(box);
    fs::remove_all(box.stage);
    return 0;
}
