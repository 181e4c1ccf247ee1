/*
 * Builds reply texts by fixed rules and stores them in waiting posts after a delay. The plan,
 * recap and edit builders return a finished string at once, so a reply reflects the project as it
 * stood when asked. finish_post_later then carries that string to the scheduler and writes it in a
 * store write of its own. The post's 'working' status links the two steps: a post that has left
 * that status is not touched.
 */
#include "project_responder.h"

#include <algorithm>
#include <set>

#include <kv/utf16.h>

#include "json_fields.h"
#include "project_model.h"

namespace kv::service {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The brief cut into sentences and lines, each trimmed and at most one title long.
std::vector<std::string> clauses(const std::string& brief) {
    std::vector<std::string> out;
    std::string current;
    // Ends the clause in progress: strips spaces and list marks from its front, then keeps it if
    // three bytes or more remain. "- Draft kit; ok" yields "Draft kit" and drops "ok".
    auto flush = [&] {
        std::string t = trim(current);
        while (!t.empty() && (t.front() == '-' || t.front() == '*' || t.front() == ' '))
            t.erase(0, 1);
        t = trim(t);
        if (t.size() >= 3)
            out.push_back(std::string(utf16_prefix(t, 80)));
        current.clear();
    };
    for (char c : brief) {
        if (c == '.' || c == '\n' || c == ';' || c == '!' || c == '?')
            flush();
        else
            current += c;
    }
    // The last clause may have no closing punctuation, so it is flushed here.
    flush();
    return out;
}

} // namespace

bool asks_to_fail(const std::string& text) {
    return text.rfind("fail:", 0) == 0;
}

std::string plan_reply(const std::string& brief) {
    Json titles = Json::array();
    std::set<std::string> seen;
    for (auto& c : clauses(brief)) {
        if (titles.size() == 6)
            break;
        if (!c.empty())
            c[0] = char(std::toupper(static_cast<unsigned char>(c[0])));
        // Keys are lowercased, so "Draft kit. draft kit." gives one title, spelled as it first
        // appeared.
        if (seen.insert(lower(c)).second)
            titles.push_back(c);
    }
    // Tops the list up to three. With k titles so far, at most k fillers can be duplicates, which
    // leaves the 3 - k needed; an empty brief gets all three.
    for (const char* filler : {"Gather what we know", "Draft the first version", "Review and polish"}) {
        if (titles.size() >= 3)
            break;
        if (seen.insert(lower(filler)).second)
            titles.push_back(filler);
    }
    return titles.dump();
}

std::string recap_reply(Db& db, const std::string& project_id) {
    // The project chat is left out of both the lists and the total, and rowid settles equal
    // creation times.
    auto threads =
        db.all("SELECT title, done FROM project_threads WHERE project_id = ? AND is_chat = 0 ORDER BY created_at, rowid",
               {project_id});
    size_t done = 0;
    std::string done_list, open_list;
    for (const auto& t : threads) {
        std::string line = "- " + t.text("title") + "\n";
        if (t.integer("done")) {
            ++done;
            done_list += line;
        } else {
            open_list += line;
        }
    }
    std::string out = "**Progress:** " + std::to_string(done) + " of " + std::to_string(threads.size()) +
                      " threads done.\n";
    if (!done_list.empty())
        out += "\nDone:\n" + done_list;
    if (!open_list.empty())
        out += "\nStill open:\n" + open_list;
    if (threads.empty())
        out += "\nNo threads yet. Ask me to plan threads from the brief.\n";
    return out;
}

std::string edit_reply(const std::string& message, const FileVersion& file) {
    // For an image the reply just names an operation in JSON; the image bytes are not read here.
    // "Rotate it left" matches "left" before the bare "rotate", which stands last as the default
    // turn.
    if (file.kind == "image") {
        const std::string m = lower(message);
        struct Op {
            const char* word;
            const char* name;
            const char* says;
        };
        // Checked in this order, so "flip" wins over a stray "left" and so on.
        for (const Op& op : {Op{"gray", "grayscale", "convert it to grayscale"},
                             Op{"grey", "grayscale", "convert it to grayscale"},
                             Op{"flip", "flipHorizontal", "flip it horizontally"},
                             Op{"right", "rotateRight", "rotate it right"},
                             Op{"left", "rotateLeft", "rotate it left"},
                             Op{"rotate", "rotateRight", "rotate it right"}})
            if (m.find(op.word) != std::string::npos)
                return std::string("I will ") + op.says + ".\n\n" + Json{{"operation", op.name}}.dump();
        return "I can rotate this picture left or right, flip it horizontally or make it grayscale. Which should it "
               "be?";
    }
    // Trailing newlines and spaces go first, so one blank line separates the text from the quoted
    // request, of which at most 200 UTF-16 units are kept.
    std::string text = file.bytes;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text + "\n\n> Edited as asked: " + std::string(utf16_prefix(message, 200)) + "\n";
}

// The task holds a plain pointer to the app, which must outlive it, but owns its copies of the id
// and reply. A delay of zero or less becomes 1 ms. With `fail` set, the prepared reply is dropped
// for a fixed text.
void finish_post_later(App& app, const std::string& post_id, std::string reply, bool fail) {
    App* a = &app;
    app.scheduler.after(std::chrono::milliseconds(std::max<int64_t>(1, app.config.work_reply_ms)),
                        [a, post_id, reply = std::move(reply), fail] {
                            a->store.write([&](Db& db) {
                                if (fail)
                                    db.run("UPDATE project_posts SET status = 'failed', reply = ? WHERE id = ? AND "
                                           "status = 'working'",
                                           {std::string("The bot couldn’t finish this reply."), post_id});
                                else
                                    db.run("UPDATE project_posts SET status = 'done', reply = ? WHERE id = ? AND "
                                           "status = 'working'",
                                           {reply, post_id});
                            });
                        });
}

} // namespace kv::service
