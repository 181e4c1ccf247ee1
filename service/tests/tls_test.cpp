/*
 * Starts the built service as a child process and talks to it as an outside client would. The
 * child's standard output goes to a file, which is polled for the origin it prints; the port and
 * then the CA file in its data directory give the client what it needs for a verified HTTPS
 * sign-in. The test ends by signalling the child and checking its exit status.
 */
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

#include "service_fixture.h"

#include <kv/tls_cert.h>

// POSIX leaves this declaration to the program; passing it on gives the child the test's
// environment.
extern char** environ;

namespace kv::service::test {

namespace {
// A file that does not exist yet reads as an empty string, which the polling loop relies on.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
} // namespace

// The real binary: HTTPS with its own CA, the printed origin, and a clean stop on SIGTERM.
TEST(DevServiceBinary, ServesHttpsWithItsOwnCaAndStopsOnSigterm) {
    auto dir = make_temp_dir();
    auto out = dir / "out.txt";
    std::string data = (dir / "data").string(), out_path = out.string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Port 0 lets the system pick a free port, so the real one has to be read from the output. The
    // list must end in a null pointer.
    const char* argv[] = {KV_DEVSERVICE_BINARY, "--data",         data.c_str(), "--port", "0",
                          "--demo-password",    "binary-test-pw", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, KV_DEVSERVICE_BINARY, &actions, nullptr, const_cast<char**>(argv), environ),
              0);
    posix_spawn_file_actions_destroy(&actions);

    std::string origin;
    // Waits at most 200 × 50 ms = 10 s. The line counts only once its newline is there, so a
    // half-written port is never parsed; the 10 skipped characters are "listening ".
    for (int i = 0; i < 200 && origin.empty(); ++i) {
        std::string text = slurp(out);
        auto at = text.find("listening ");
        if (at != std::string::npos && text.find('\n', at) != std::string::npos)
            origin = text.substr(at + 10, text.find('\n', at) - at - 10);
        else
            usleep(50 * 1000);
    }
    ASSERT_EQ(origin.rfind("https://localhost:", 0), 0u) << slurp(out);
    EXPECT_NE(slurp(out).find("demo@kestrelvane.test / binary-test-pw"), std::string::npos);
    auto port = static_cast<unsigned short>(std::stoi(origin.substr(origin.rfind(':') + 1)));
    std::string ca = slurp(dir / "data" / "ca.pem");
    ASSERT_FALSE(ca.empty());

    Call sign_in{"POST",
                 "/api/auth/sign-in/email",
                 R"({"email":"demo@kestrelvane.test","password":"binary-test-pw"})",
                 {{"Content-Type", "application/json"}}};
    auto r = https_call(port, ca, sign_in);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.header("set-auth-token"));
    std::string cookie = r.header("set-cookie").value_or("");
    EXPECT_NE(cookie.find("Secure"), std::string::npos);
    // Browsers accept this prefix only on a Secure cookie with Path=/ and no Domain.
    EXPECT_EQ(cookie.rfind("__Host-", 0), 0u);
    // Another authority's client refuses the certificate.
    auto other = make_local_pki("Somebody else");
    ASSERT_TRUE(other);
    EXPECT_ANY_THROW(https_call(port, other->ca.certificate, sign_in));

    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // False if the signal itself killed the process, so the child must have handled it and
    // returned.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace kv::service::test
