#include "workspace_seed.h"

#include <kv/base64.h>

#include "workspace_files.h"

namespace kv::service {

namespace {

// A 16 × 16 colour gradient.
// clang-format off
constexpr const char* kPicture =
    "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAIAAACQkWg2AAABuklEQVR42g3LEaKFQAAAwH+cDtABOkDwcDEIwsWBIFwMgnAx"
    "CMLFIAg7QIf5jc9f5a6clVI5KlslV9bKXEmVqaISK0Olq4TK7692185aqR21rZZra22updpUU4u1odbVQv2Fxt04G6VxNLZG"
    "bqyNuZEaU0MjNoZG1wjNF1p362yV1tHaWrm1tuZWak0trdgaWl0rtF8I7uAMSnAEW5CDNZiDFEyBIAZD0AUhfKF3985e6R29"
    "rZd7a2/upd7U04u9odf1Qv+F6I7OqERHtEU5WqM5StEUiWI0RF0U4hdG9+gcldEx2kZ5tI7mURpNI6M4GkbdKIxfSO7kTEpy"
    "JFuSkzWZk5RMiSQmQ9IlIX1hcS/ORVkci22RF+tiXqTFtLCIi2HRLcLyhezOzqxkR7ZlOVuzOUvZlMliNmRdFvIXdvfu3JXd"
    "sdt2ebfu5l3aTTu7uBt23S7sXyju4ixKcRRbkYu1mItUTIUiFkPRFaF84XJfzku5HJftki/rZb6ky3RxiZfh0l3C9YXH/Tgf"
    "5XE8tkd+rI/5kR7TwyM+hkf3CM8XXvfrfJXX8dpe+bW+5ld6TS+v+Bpe3Su8fv94SoYQVlfX3wAAAABJRU5ErkJggg==";
// clang-format on

} // namespace

void seed_workspace_files(Db& db, const std::string& team, const std::string& personal,
                          const std::string& demo, const std::string& sam) {
    save_workspace_version(db, team, "design/brief.md", 0, "text",
                           "# Landing page brief\n\nOne page that says what Riverside Studio does.\n", demo);
    save_workspace_version(db, team, "design/brief.md", 1, "text",
                           "# Landing page brief\n\nOne page that says what Riverside Studio does.\n\n"
                           "## Sections\n\n- Hero with the new photo\n- Three services\n- Contact form\n",
                           sam);
    if (auto picture = kv::base64_decode(kPicture))
        save_workspace_version(db, team, "design/palette.png", 0, "image", *picture, sam);
    save_workspace_version(db, personal, "notes/ideas.md", 0, "text", "# Ideas\n\n- Weekly summary\n", demo);
    save_workspace_version(db, personal, "notes/ideas.md", 1, "text",
                           "# Ideas\n\n- Weekly summary\n- A reading list for the team\n", demo);
}

} // namespace kv::service
