/*
 * Finds out whether OpenGL on the default display runs in software, by creating a throwaway
 * context and reading its renderer name. The public function keeps the first answer for the life
 * of the process.
 */
#include "platform/rendering.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <string>

namespace kv::platform {

namespace {

// The renderer of a GL context made on a small unmapped window, or nothing without OpenGL.
std::string probe_renderer()
{
    GdkWindowAttr attributes {};
    attributes.window_type = GDK_WINDOW_TOPLEVEL;
    attributes.wclass = GDK_INPUT_OUTPUT;
    attributes.width = 1;
    attributes.height = 1;
    GdkWindow* window = gdk_window_new(nullptr, &attributes, 0);
    if (!window)
        return {};
    std::string renderer;
    GdkGLContext* context = gdk_window_create_gl_context(window, nullptr);
    // Errors are not collected: any failure leaves the name empty.
    if (context && gdk_gl_context_realize(context, nullptr)) {
        gdk_gl_context_make_current(context);
        if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER)))
            renderer = name;
        gdk_gl_context_clear_current();
    }
    if (context)
        g_object_unref(context);
    gdk_window_destroy(window);
    return renderer;
}

} // namespace

bool display_renders_in_software()
{
    // Initialised on the first call only, so later display changes go unnoticed.
    static const bool software = [] {
        const std::string renderer = probe_renderer();
        // An empty name means no usable OpenGL and counts as software.
        return renderer.empty() || software_renderer(renderer);
    }();
    return software;
}

} // namespace kv::platform
