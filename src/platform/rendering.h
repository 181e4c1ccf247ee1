#pragma once
// Whether the web view composites on the GPU. Accelerated compositing only pays on a display with
// a hardware OpenGL driver; on a software rasteriser (Xvfb, a virtual machine, a missing driver)
// it costs far more memory and start-up time than it saves, so the host turns it off there:
//   no OpenGL at all, or a renderer that is a known software rasteriser -> never
//   any other renderer                                                   -> the engine's default
// The engine's own WEBKIT_DISABLE_COMPOSITING_MODE and WEBKIT_FORCE_COMPOSITING_MODE, set by the
// user, still win (the benchmarks force compositing on to measure what the rule saves).

#include <array>
#include <string_view>

namespace kv::platform {

// True when the OpenGL renderer string names a software rasteriser.
inline bool software_renderer(std::string_view gl_renderer)
{
    constexpr std::array<std::string_view, 6> k_software = {
        "llvmpipe", "softpipe", "swrast", "Software Rasterizer", "SWR", "lavapipe",
    };
    for (auto name : k_software)
        if (gl_renderer.find(name) != std::string_view::npos)
            return true;
    return false;
}

// Asks the default display once (the answer is kept) for an OpenGL context and its renderer;
// true when there is none or it is a software rasteriser. Call on the main thread, after GTK is
// initialised.
bool display_renders_in_software();

} // namespace kv::platform
