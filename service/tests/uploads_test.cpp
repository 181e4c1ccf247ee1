/*
 * Uploads bytes under a declared image type and checks what the service accepts, stores and serves
 * back. The URL returned by the first successful upload is used again at the end as a profile
 * photo, so that upload has to succeed for the rest to mean anything. Size is tested on both sides
 * of the 8 MiB limit.
 */
#include "service_fixture.h"

namespace kv::service::test {

TEST_F(ServiceTest, UploadsAreCheckedByTheirBytesAndServedBack) {
    std::string alex = demo();
    // The 8-byte PNG signature, a 4-byte chunk length and the IHDR type make 16 bytes; the length
    // is given because of the NULs inside.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    // Builds the request by hand, since the body must be raw bytes under a chosen content type.
    auto upload = [&](const std::string& type, const std::string& bytes) {
        Call c{"POST", "/api/uploads", bytes, {{"Authorization", "Bearer " + alex}, {"Content-Type", type}}};
        return http_call(port(), c);
    };
    auto ok = upload("image/png", png);
    ASSERT_EQ(ok.status, 201) << ok.body;
    std::string url = ok.json()["data"]["url"];
    EXPECT_EQ(url.rfind("/uploads/posts/", 0), 0u);
    EXPECT_EQ(url.substr(url.size() - 4), ".png");
    auto back = call("GET", url);
    EXPECT_EQ(back.status, 200);
    EXPECT_EQ(back.body, png);
    EXPECT_EQ(back.header("content-type").value_or(""), "image/png");

    // The bytes are a std::string so that they can hold NULs and the oversized body, 8 MiB plus 16
    // bytes.
    struct Case {
        const char* type;
        std::string bytes;
        int status;
    } cases[] = {
        {"image/jpeg", png, 415}, // declared type disagrees with the bytes
        {"image/png", "<svg xmlns='http://www.w3.org/2000/svg'/>", 415}, // not an image we take
        {"image/gif", "", 400},                                          // empty
        {"image/png", png + std::string(8 * 1024 * 1024, 'x'), 413},     // over 8 MiB
    };
    for (const auto& c : cases)
        EXPECT_EQ(upload(c.type, c.bytes).status, c.status) << c.type << " " << c.bytes.size();
    // The header overwrites the first 16 bytes in place, so the length stays at exactly 8388608,
    // the largest size accepted.
    std::string exactly(8 * 1024 * 1024, 'x');
    exactly.replace(0, png.size(), png);
    EXPECT_EQ(upload("image/png", exactly).status, 201);

    // Large uploads from libcurl ask for a go-ahead first; it must come at once.
    bool continued = false;
    Call big{"POST",
             "/api/uploads",
             exactly,
             {{"Authorization", "Bearer " + alex}, {"Content-Type", "image/png"}}};
    EXPECT_EQ(http_call_expecting_continue(port(), big, continued).status, 201);
    EXPECT_TRUE(continued);

    EXPECT_EQ(call("GET", "/uploads/posts/x/../../service.db").status, 404);
    // No token is given, so this fails on sign-in before its missing body matters.
    EXPECT_EQ(call("POST", "/api/uploads", {}, nullptr).status, 401);

    // A profile photo must be one of the uploads.
    EXPECT_EQ(call("PATCH", "/api/profile", alex, {{"avatar_url", url}}).status, 200);
    EXPECT_EQ(call("PATCH", "/api/profile", alex, {{"avatar_url", "https://elsewhere.example/x.png"}}).status,
              400);
}

} // namespace kv::service::test
