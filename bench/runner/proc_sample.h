#pragma once
// Memory and CPU of another process from /proc, and a child started with its output in a file.
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace kv::bridge::testing {

struct ProcessSample {
    double tick_cpu_seconds = 0; // utime + stime, in whole scheduler ticks, threads that ended included
    double run_ns = 0;           // time on a CPU in ns summed over the live threads (schedstat, no tick)
    long rss_kib = 0;
    long pss_kib = 0;
    long uss_kib = 0;      // private pages: what ending the process would give back
    long anon_kib = 0;     // heap, stacks and written data: held by the process itself, no file behind it
    long peak_rss_kib = 0; // the most the process has held resident so far
};

namespace proc_detail {
inline long kib_field(const std::string& line, const char* name) {
    const std::string prefix = std::string(name) + ":";
    return line.rfind(prefix, 0) == 0 ? std::stol(line.substr(prefix.size())) : 0;
}
} // namespace proc_detail

inline ProcessSample sample(pid_t pid) {
    using proc_detail::kib_field;
    ProcessSample s;
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream stat(dir + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size()) {
        std::istringstream rest(text.substr(close + 2));
        std::vector<std::string> fields;
        for (std::string field; rest >> field;)
            fields.push_back(field);
        // After the name: state is field 3, utime 14 and stime 15 (1-based in proc(5)).
        if (fields.size() > 13)
            s.tick_cpu_seconds =
                (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    if (DIR* tasks = ::opendir((dir + "/task").c_str())) {
        while (dirent* e = ::readdir(tasks)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream in(dir + "/task/" + e->d_name + "/schedstat");
            double ns = 0;
            if (in >> ns)
                s.run_ns += ns;
        }
        ::closedir(tasks);
    }
    std::ifstream rollup(dir + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        s.rss_kib += kib_field(line, "Rss");
        s.pss_kib += kib_field(line, "Pss");
        s.uss_kib += kib_field(line, "Private_Clean") + kib_field(line, "Private_Dirty");
        s.anon_kib += kib_field(line, "Anonymous");
    }
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);)
        s.peak_rss_kib += kib_field(line, "VmHWM");
    return s;
}

// Resident KiB of each mapping ("" for anonymous ones, "[heap]", "[stack]", or the file's path).
struct MappingRss {
    std::string file;
    long rss_kib = 0;
};
inline std::vector<MappingRss> resident_by_mapping(pid_t pid) {
    std::vector<MappingRss> out;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    for (std::string line; std::getline(smaps, line);) {
        // A mapping's header: "start-end perms offset dev inode [path]"; its fields: "Name: value".
        const auto space = line.find(' ');
        if (space != std::string::npos && line.find('-') < space && line[space - 1] != ':') {
            std::istringstream header(line);
            std::string range, perms, offset, dev, inode, path;
            header >> range >> perms >> offset >> dev >> inode;
            std::getline(header >> std::ws, path);
            out.push_back({path, 0});
        } else if (!out.empty()) {
            out.back().rss_kib += proc_detail::kib_field(line, "Rss");
        }
    }
    return out;
}

// The path of the process's executable.
inline std::string executable_of(pid_t pid) {
    char path[4096];
    const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// Starts args[0] (looked up in PATH) with exactly `env`, stdout and stderr into `out`.
inline pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& out) {
    std::vector<char*> argv, envp;
    std::vector<std::string> a(args), e(env);
    for (auto& x : a)
        argv.push_back(x.data());
    argv.push_back(nullptr);
    for (auto& x : e)
        envp.push_back(x.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, a[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Whether the file holds `text` yet.
inline bool file_has(const std::string& path, const std::string& text) {
    std::ifstream in(path);
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    return all.find(text) != std::string::npos;
}

} // namespace kv::bridge::testing
