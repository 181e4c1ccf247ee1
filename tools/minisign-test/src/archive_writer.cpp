/*
 * Builds a complete tar.gz in memory from a list of entries, and builds such a list from a folder
 * on disk. The two functions share only the ArchiveEntry list, so entries made by hand can go
 * straight to the writer. libarchive passes its compressed output to a callback that appends to
 * one string, and its error codes become exceptions, so a caller gets a finished archive or none.
 */
#include "kv/release/archive_writer.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>

namespace kv::release {
namespace fs = std::filesystem;

namespace {

// Returning the full size tells libarchive that the whole block was taken.
la_ssize_t append(archive*, void* out, const void* data, size_t size)
{
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
}

// libarchive's error codes are negative and fall as they get worse, so a warning passes and only
// failed or fatal results throw.
void check(int rc, archive* writer)
{
    if (rc < ARCHIVE_WARN)
        throw std::runtime_error(std::string("archive: ") + archive_error_string(writer));
}

} // namespace

std::string write_tar_gz(const std::vector<ArchiveEntry>& entries)
{
    // Declared before the writer so that it outlives it: freeing an unclosed writer after an
    // exception can still call append.
    std::string out;
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    check(archive_write_add_filter_gzip(writer.get()), writer.get());
    check(archive_write_set_format_pax_restricted(writer.get()), writer.get());
    // Ends the output at its last real byte instead of padding the final block.
    check(archive_write_set_bytes_in_last_block(writer.get(), 1), writer.get());
    check(archive_write_open(writer.get(), &out, nullptr, append, nullptr), writer.get());
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.path.c_str());
        archive_entry_set_perm(entry.get(), e.mode);
        switch (e.type) {
        case ArchiveEntry::Type::file:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // The tar header precedes the data and holds the size, so this must be set before
            // archive_write_header.
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
            break;
        case ArchiveEntry::Type::folder:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            break;
        case ArchiveEntry::Type::symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), e.target.c_str());
            break;
        case ArchiveEntry::Type::hardlink:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink(entry.get(), e.target.c_str());
            archive_entry_set_size(entry.get(), 0);
            break;
        }
        check(archive_write_header(writer.get(), entry.get()), writer.get());
        if (e.type == ArchiveEntry::Type::file && !e.content.empty())
            if (archive_write_data(writer.get(), e.content.data(), e.content.size()) < 0)
                check(ARCHIVE_FATAL, writer.get());
    }
    // Closing flushes the tar end and gzip trailer into `out`; leaving that to the deleter would
    // lose the error code.
    check(archive_write_close(writer.get()), writer.get());
    return out;
}

std::vector<ArchiveEntry> entries_of_folder(const fs::path& folder, const std::string& top)
{
    std::vector<ArchiveEntry> entries;
    entries.push_back({top, ArchiveEntry::Type::folder, {}, {}, 0755});
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        ArchiveEntry entry;
        entry.path = top + "/" + fs::relative(item.path(), folder).string();
        auto status = item.symlink_status();
        // Keeps the rwx bits only: 04755 becomes 0755.
        entry.mode = static_cast<unsigned>(status.permissions()) & 0777;
        if (fs::is_symlink(status)) {
            entry.type = ArchiveEntry::Type::symlink;
            entry.target = fs::read_symlink(item.path()).string();
        } else if (fs::is_directory(status)) {
            entry.type = ArchiveEntry::Type::folder;
        } else if (fs::is_regular_file(status)) {
            std::ifstream in(item.path(), std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            entry.content = content.str();
        } else {
            // Sockets, pipes and devices are left out.
            continue;
        }
        entries.push_back(std::move(entry));
    }
    // Directory iteration has no fixed order. Sorting puts a folder before its contents, since a
    // prefix sorts first, and starting at the second entry keeps `top` in front.
    std::sort(entries.begin() + 1, entries.end(),
              [](const ArchiveEntry& a, const ArchiveEntry& b) { return a.path < b.path; });
    return entries;
}

} // namespace kv::release
