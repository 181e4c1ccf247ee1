// Fuzzes the preview screenshot check, which reads bytes a container wrote: it must never read
// past the input, and whatever it accepts has the JPEG's start and end markers and a size within
// the frame limits.
#include "preview_computer/preview_rules.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (kv::bridge::valid_preview_jpeg(bytes)) {
        if (size < kv::bridge::kPreviewFrameMin || size > kv::bridge::kPreviewFrameMax)
            std::abort();
        if (data[0] != 0xFF || data[1] != 0xD8 || data[size - 2] != 0xFF || data[size - 1] != 0xD9)
            std::abort();
    }
    return 0;
}
