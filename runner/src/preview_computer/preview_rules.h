#pragma once
// The preview computer's rules without I/O: the page and tap checks, the renderer's payload, the
// image id, each container command's arguments, and the screenshot check.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::bridge {

inline constexpr std::size_t kPreviewPageBytes = 100'000;
inline constexpr int kPreviewWidth = 390;
inline constexpr int kPreviewHeight = 720;
inline constexpr std::size_t kPreviewTaps = 24;
inline constexpr std::size_t kPreviewFrameMin = 16;
inline constexpr std::size_t kPreviewFrameMax = 350 * 1024;

inline constexpr const char* kDockerProgram = "/usr/bin/docker";
inline constexpr const char* kDockerHost = "--host=unix:///var/run/docker.sock";

struct Tap {
    int x = 0;
    int y = 0;
    bool operator==(const Tap&) const = default;
};

// A tap as the service hands it out: integer x from 0 to 389 and y from 0 to 719.
std::optional<Tap> tap_from_json(const nlohmann::json& click);

// "sha256:" followed by 64 lower-case hexadecimal digits.
bool approved_image_id(std::string_view id);

// The payload the renderer reads, or the fixed text of what is wrong with the page or the taps.
struct PayloadResult {
    std::string payload;
    std::string error;
};
PayloadResult preview_payload(const std::string& html, const std::vector<nlohmann::json>& clicks);
inline constexpr const char* kInvalidDocument = "Invalid preview document or tap history.";
inline constexpr const char* kInvalidTap = "Invalid preview tap.";
inline constexpr const char* kImageNotConfigured = "Configure KV_PREVIEW_IMAGE with an approved local image ID.";
inline constexpr const char* kImageRefused = "Expected the exact local Linux image without declared volumes.";
inline constexpr const char* kInvalidFrame = "The preview computer returned an invalid frame.";

// "The preview computer could not <verb> the container."
std::string container_failure(const std::string& verb);

// Arguments after the program and its --host, for each container command.
std::vector<std::string> inspect_args(const std::string& image);
std::vector<std::string> create_args(const std::string& name, const std::string& image);
std::vector<std::string> start_args(const std::string& name);
std::vector<std::string> remove_args(const std::string& name);

// The inspection's output names exactly this image, Linux, and no declared volumes.
bool inspection_accepted(std::string_view output, std::string_view image);
// Removal that found nothing to remove counts as done.
bool missing_container(std::string_view diagnostics);

// A 390 x 720 JPEG (baseline or progressive), 16 bytes to 350 KiB, whose segments up to the
// first frame header are well formed.
bool valid_preview_jpeg(std::string_view bytes);

// The model's answer as a page: trimmed, an outer code fence removed, and then it must be one
// complete HTML document of at most 100 000 bytes.
std::optional<std::string> clean_preview_page(std::string_view answer);

// The generation prompt's ten lines, the description last.
std::string preview_prompt(const std::string& description);

} // namespace kv::bridge
