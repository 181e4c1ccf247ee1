/*
 * Runs a second service whose web directory is a small build made on the spot, and fetches pages,
 * assets and forbidden paths from it. Client-side routes get the index page with its content
 * policy, while missing assets, API paths and uploads stay real 404s. The directory is removed
 * only after the service has stopped.
 */
#include <fstream>

#include "service_fixture.h"

namespace kv::service::test {

// The web build at "/": files, the single-page fallback, the page's policy, and nothing outside.
TEST_F(ServiceTest, ServesTheWebBuildWithFallbackAndPolicy) {
    auto dir = make_temp_dir();
    std::filesystem::create_directories(dir / "web" / "assets");
    std::ofstream(dir / "web" / "index.html") << "<!doctype html><div id=root></div>";
    std::ofstream(dir / "web" / "assets" / "app-1.js") << "console.log(1)";
    // Lies one level above the web directory, where a single ".." that got through would find it.
    std::ofstream(dir / "secret.txt") << "outside";
    Config c = config();
    c.data_dir = dir / "data";
    c.web_dir = dir / "web";
    Service service(c);
    service.start();
    auto get = [&](const std::string& target) {
        // The port is read on each call because it is known only once the service has started.
        return http_call(service.config().bound_port, Call{"GET", target, {}, {}});
    };

    for (const char* page : {"/", "/messages/some-thread"}) {
        auto r = get(page);
        EXPECT_EQ(r.status, 200) << page;
        EXPECT_NE(r.body.find("id=root"), std::string::npos) << page;
        std::string policy = r.header("content-security-policy").value_or("");
        EXPECT_NE(policy.find("script-src 'self'"), std::string::npos);
        // Covers every "unsafe-" source keyword at once, such as unsafe-inline and unsafe-eval.
        EXPECT_EQ(policy.find("unsafe"), std::string::npos);
        EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
    }
    auto script = get("/assets/app-1.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.header("content-type").value_or("").rfind("text/javascript", 0), 0u);
    EXPECT_NE(script.header("cache-control").value_or("").find("immutable"), std::string::npos);

    // If a missing script fell back to the index page, the browser would receive HTML in place of
    // JavaScript.
    for (const char* refused : {"/assets/missing.js", "/..%2Fsecret.txt", "/assets/..%2F..%2Fsecret.txt",
                                "/api/missing", "/uploads/posts/x/y.png"}) {
        auto r = get(refused);
        EXPECT_EQ(r.status, 404) << refused;
        EXPECT_EQ(r.body.find("outside"), std::string::npos) << refused;
    }
    auto head = http_call(service.config().bound_port, Call{"HEAD", "/", {}, {}});
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    // HEAD reports the size GET would send: 15 for the doctype, 13 for the opening div and 6 for
    // the closing one make 34.
    EXPECT_EQ(head.header("content-length").value_or(""), "34");
    service.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace kv::service::test
