/*
 * Checks the update feed by writing a release into the fixture's data directory and fetching it
 * back over HTTP. The feed is asked before anything is published, then for its manifest and
 * archive, and last through paths that must not reach a feed file or the file placed beside the
 * feed.
 */
#include <fstream>

#include "service_fixture.h"

namespace kv::service::test {

namespace {

// Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
// statement, so the content is on disk before the next request.
void put(const std::filesystem::path& p, const std::string& content)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

} // namespace

TEST_F(ServiceTest, UpdateFeedServesThePublishedRelease)
{
    // Must come before the files are written: no release is an empty 204, not an error.
    auto none = call("GET", "/mac/latest.json");
    EXPECT_EQ(none.status, 204);
    EXPECT_TRUE(none.body.empty());

    // The explicit length keeps the NUL byte, where a plain C string would end.
    std::string archive("\x1f\x8b archive bytes\0\1", 17);
    put(m_dir / "mac/latest.json", R"({"version":"1.2.0+b.1"})");
    put(m_dir / "mac/1.2.0+b.1/Kestrelvane.app.tar.gz", archive);
    put(m_dir / "secret.txt", "not part of the feed");

    auto manifest = call("GET", "/mac/latest.json");
    EXPECT_EQ(manifest.status, 200);
    EXPECT_EQ(manifest.json()["version"], "1.2.0+b.1");
    EXPECT_EQ(manifest.header("content-type").value_or(""), "application/json");

    auto download = call("GET", "/mac/1.2.0+b.1/Kestrelvane.app.tar.gz");
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.body, archive);
    EXPECT_EQ(download.header("content-type").value_or(""), "application/octet-stream");

    // The encoded slashes stay inside one path segment until decoded, and a decoded %00 would cut
    // a path short in a C file call. Status is left unchecked because the fallback page may
    // answer.
    for (const char* target : {"/mac/9.9.9/Kestrelvane.app.tar.gz", "/mac/..%2Fsecret.txt%00/Kestrelvane.app.tar.gz",
                               "/mac/..%2F..%2Fmac%2F1.2.0%2Bb.1/Kestrelvane.app.tar.gz", "/mac/../secret.txt",
                               "/mac/1.2.0+b.1/Other.tar.gz"}) {
        // Unmatched paths end at the web client's fallback page; none may yield a feed file.
        auto refused = call("GET", target);
        EXPECT_NE(refused.body, archive) << target;
        EXPECT_NE(refused.header("content-type").value_or(""), "application/octet-stream") << target;
        EXPECT_EQ(refused.body.find("not part of the feed"), std::string::npos) << target;
    }
}

} // namespace kv::service::test
