// Fuzzes the strict base64 decoder: whatever it accepts must be the one canonical encoding of
// what it returns, and every byte string must survive encoding and decoding unchanged.
#include "kv/base64.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto decoded = kv::base64_decode(input)) {
        if (kv::base64_encode(*decoded) != input)
            std::abort();
        if (kv::base64_decoded_size(input) != decoded->size())
            std::abort();
    }
    auto round = kv::base64_decode(kv::base64_encode(input));
    if (!round || *round != input)
        std::abort();
    return 0;
}
