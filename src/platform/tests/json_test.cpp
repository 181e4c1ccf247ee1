// The host's JSON value (ordered members, hashed lookup) and the reading of page messages within
// their size and nesting bounds.

#include "platform/command_message.h"
#include "platform/json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kv::platform::Json;
using kv::platform::read_command_message;

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(std::size_t depth)
{
    std::string text;
    text.reserve(depth * 6 + 2);
    for (std::size_t i = 0; i < depth; ++i)
        text += "{\"a\":";
    text += "0";
    text.append(depth, '}');
    return text;
}

std::string wide_object(std::size_t keys)
{
    std::string text = "{";
    for (std::size_t i = 0; i < keys; ++i) {
        if (i)
            text += ',';
        // Descending, so that an order-losing type would show it.
        text += "\"k" + std::to_string(keys - i) + "\":" + std::to_string(i);
    }
    return text + "}";
}

TEST(Json, KeepsMemberOrderAndFindsEveryMemberOfAWideObject)
{
    constexpr std::size_t keys = 50'000;
    const std::string text = wide_object(keys);
    Json value = Json::parse(text);
    EXPECT_EQ(value.dump(), text); // written back in the order read
    ASSERT_EQ(value.size(), keys);
    for (std::size_t i = 0; i < keys; i += 997) {
        auto found = value.find("k" + std::to_string(keys - i));
        ASSERT_NE(found, value.end());
        EXPECT_EQ(*found, i);
    }
    EXPECT_FALSE(value.contains("k0"));

    // A copy has its own index; removing members keeps the others findable and in order.
    Json copy = value;
    copy.erase("k" + std::to_string(keys));
    copy.erase(copy.find("k7"));
    EXPECT_EQ(copy.size(), keys - 2);
    EXPECT_EQ(copy.begin().key(), "k" + std::to_string(keys - 1));
    EXPECT_FALSE(copy.contains("k7"));
    EXPECT_EQ(copy["k8"], keys - 8);
    EXPECT_EQ(value.size(), keys);
    EXPECT_EQ(value["k7"], keys - 7);
}

TEST(Json, BehavesAsTheLibraryOrderedTypeOnSmallValues)
{
    // Same reading and writing as nlohmann::ordered_json, duplicate keys included (the last value
    // wins at the first key's place), below and above the size where lookups start hashing.
    const char* texts[] = {
        R"({"b":1,"a":2,"b":3})",
        R"({"z":{"y":[1,{"x":null}]},"a":"é","m":true})",
        R"({"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k2":22,"k10":10})",
        R"([{},[],"",0,-1.5e3])",
    };
    for (const char* text : texts) {
        EXPECT_EQ(Json::parse(text).dump(), nlohmann::ordered_json::parse(text).dump()) << text;
        EXPECT_EQ(Json::parse(text), Json::parse(text)) << text;
    }
    Json built = { { "status", 200 }, { "data", nullptr } };
    built["extra"] = Json::array({ 1 });
    built.erase("status");
    EXPECT_EQ(built.dump(), R"({"data":null,"extra":[1]})");
}

TEST(CommandMessage, ReadsTheCommandAndItsArguments)
{
    auto call = read_command_message(R"({"args":{"method":"POST","path":"/api/x","body":{"b":1,"a":[2]}},"command":"api_request"})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->name, "api_request");
    EXPECT_EQ(call->args.dump(), R"({"method":"POST","path":"/api/x","body":{"b":1,"a":[2]}})");

    auto bare = read_command_message(R"({"command":"desktop_update"})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->args, Json::object());
    // Brackets inside texts, escaped quotes included, are not nesting.
    std::string brackets = R"({"command":"c","args":{"text":"\")" + std::string(100'000, '[') + R"("}})";
    EXPECT_TRUE(read_command_message(brackets));
}

TEST(CommandMessage, RefusesMessagesPastTheBoundsBeforeBuildingThem)
{
    const std::string head = R"({"command":"api_request","args":{"method":"POST","path":"/api/inbox/direct","body":)";
    // The message object and the argument object are two levels: a body of 510 fits in 512.
    EXPECT_TRUE(read_command_message(head + nested_arrays(510) + "}}"));
    EXPECT_FALSE(read_command_message(head + nested_arrays(511) + "}}"));

    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        { "body of arrays 1 000 000 deep", head + nested_arrays(1'000'000) + "}}" },
        { "body of objects 1 000 000 deep", head + nested_objects(1'000'000) + "}}" },
        { "extra member 100 000 deep", R"({"command":"api_request","args":{"method":"GET","path":"/api/x","more":)" + nested_objects(100'000) + "}}" },
        { "arguments of an unknown command", R"({"command":"nope","args":)" + nested_arrays(50'000) + "}" },
        { "extra member of desktop_update", R"({"command":"desktop_update","args":{"check":false,"x":)" + nested_arrays(1'000'000) + "}}" },
        { "the message itself", nested_arrays(1'000'000) },
        { "64 MiB", head + "\"" + std::string(64 * 1024 * 1024, 'a') + "\"}}" },
        { "one byte past the size bound", head + "\"" + std::string(kv::platform::max_message_bytes - head.size() - 3, 'a') + "\"}}" },
        { "not JSON", R"({"command":"api_request","args":{})" },
        { "trailing text", R"({"command":"api_request","args":{}} x)" },
        { "not an object", R"(["api_request",{}])" },
        { "no command", R"({"args":{}})" },
        { "command not a text", R"({"command":7,"args":{}})" },
        { "command nested", R"({"command":)" + nested_arrays(1'000) + "}" },
    };
    for (const auto& c : cases)
        EXPECT_FALSE(read_command_message(c.text)) << c.what;
    // Just within the size bound is read.
    EXPECT_TRUE(read_command_message(head + "\"" + std::string(kv::platform::max_message_bytes - head.size() - 4, 'a') + "\"}}"));
}

} // namespace
