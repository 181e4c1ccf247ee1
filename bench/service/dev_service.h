#pragma once
// The development service a load benchmark runs against: started on a free port in a fresh data
// folder, with a chosen demo password, over HTTPS with the CA it makes (`ca()`) or over plain HTTP,
// optionally held to some cores (`cpus`, a taskset list such as "0-3"); stopped (and its folder
// removed) when the value goes. Shared by the service benchmarks.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace kv::bench {

class DevService {
  public:
    // Nothing (with the reason on standard error) when it cannot start or does not listen in 10 s.
    static std::unique_ptr<DevService> start(const std::string& binary, int threads,
                                             const std::string& demo_password,
                                             const std::string& folder_prefix, bool https = true,
                                             const std::string& cpus = {}) {
        std::string tmpl = (std::filesystem::temp_directory_path() / (folder_prefix + "-XXXXXX")).string();
        std::unique_ptr<DevService> service(new DevService(mkdtemp(tmpl.data())));
        const std::string out = (service->m_dir / "out.txt").string(),
                          data = (service->m_dir / "data").string(), thread_count = std::to_string(threads);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<const char*> args;
        if (!cpus.empty()) // taskset runs the service in its own place, so the pid stays the service's
            args = {"taskset", "-c", cpus.c_str()};
        for (const char* a : {binary.c_str(), "--data", data.c_str(), "--port", "0", "--threads",
                              thread_count.c_str(), "--demo-password", demo_password.c_str()})
            args.push_back(a);
        if (!https)
            args.push_back("--http");
        args.push_back(nullptr);
        const int spawned =
            posix_spawnp(&service->m_pid, args[0], &fa, nullptr, const_cast<char**>(args.data()), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (spawned != 0) {
            service->m_pid = 0;
            std::cerr << "cannot start " << binary << "\n";
            return nullptr;
        }
        for (int i = 0; i < 200 && !service->m_port; ++i) {
            std::ifstream in(out);
            std::string line;
            while (std::getline(in, line))
                if (line.rfind("listening ", 0) == 0)
                    service->m_port =
                        static_cast<unsigned short>(std::stoi(line.substr(line.rfind(':') + 1)));
            if (!service->m_port)
                usleep(50000);
        }
        if (!service->m_port) {
            std::cerr << "the service did not start\n";
            return nullptr;
        }
        if (https)
            service->m_ca = (service->m_dir / "data" / "ca.pem").string();
        return service;
    }

    ~DevService() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    unsigned short port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    // The CA certificate to trust over HTTPS; empty over plain HTTP.
    const std::string& ca() const { return m_ca; }

    // What the service's threads have run so far, summed over them (from /proc/PID/task/*/schedstat):
    // CPU time in nanoseconds and the times a thread was put on a CPU, i.e. woken (or preempted).
    struct Scheduled {
        uint64_t cpu_ns = 0, runs = 0;
    };
    Scheduled scheduled() const {
        const std::string dir = "/proc/" + std::to_string(m_pid) + "/task";
        Scheduled total;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                if (e->d_name[0] == '.')
                    continue;
                std::ifstream in(dir + "/" + e->d_name + "/schedstat");
                uint64_t ns = 0, waited = 0, runs = 0;
                if (in >> ns >> waited >> runs) {
                    total.cpu_ns += ns;
                    total.runs += runs;
                }
            }
            closedir(d);
        }
        return total;
    }
    uint64_t cpu_ns() const { return scheduled().cpu_ns; }

  private:
    explicit DevService(std::filesystem::path dir) : m_dir(std::move(dir)) {}
    std::filesystem::path m_dir;
    pid_t m_pid = 0;
    unsigned short m_port = 0;
    std::string m_ca;
};

} // namespace kv::bench
