#include "kv/base64.h"

#include <gtest/gtest.h>

TEST(Base64, RoundTripsAllLengths) {
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        auto encoded = kv::base64_encode(bytes);
        EXPECT_EQ(encoded.size() % 4, 0u);
        EXPECT_EQ(kv::base64_decoded_size(encoded), bytes.size());
        auto decoded = kv::base64_decode(encoded);
        ASSERT_TRUE(decoded) << i;
        EXPECT_EQ(*decoded, bytes);
        bytes += static_cast<char>(i * 37 + 11);
    }
}

TEST(Base64, KnownVectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
    for (auto [plain, encoded] : cases) {
        EXPECT_EQ(kv::base64_encode(plain), encoded);
        EXPECT_EQ(kv::base64_decode(encoded).value_or("<none>"), plain);
    }
}

TEST(Base64, RefusesNonCanonicalText) {
    const char* bad[] = {
        "Zg",       // missing padding
        "Zg=",      // short padding
        "Zg===",    // too much padding
        "Z===",     // three padding characters
        "=Zg=",     // padding first
        "Zg==Zg==", // padding in the middle
        "Zh==",     // non-zero leftover bits
        "Zm9=",     // non-zero leftover bits with one pad
        "Zm9v\n",   // newline
        "Zm 9v",    // space
        "Zm9-",     // URL-safe alphabet
        "Zm9_",
        "Zm9v====",
    };
    for (const char* text : bad)
        EXPECT_FALSE(kv::base64_decode(text)) << text;
    EXPECT_FALSE(kv::base64_decode(std::string("Zm\0v", 4)));
}
