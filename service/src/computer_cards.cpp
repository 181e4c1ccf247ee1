#include "computer_cards.h"

#include "store.h"

namespace kv::service {

namespace {

constexpr size_t kMaxText = 255;
constexpr size_t kMaxSshHosts = 64;

// A short text member of the machine record, or null.
Json short_text(const Json& record, const char* name)
{
    if (!record.is_object())
        return nullptr;
    auto it = record.find(name);
    if (it == record.end() || !it->is_string() || it->get<std::string>().empty() || it->get<std::string>().size() > kMaxText)
        return nullptr;
    return *it;
}

Json level(const Json& record, const char* name)
{
    Json v = short_text(record, name);
    return v.is_string() && access_rank(v.get<std::string>()) >= 0 ? v : Json(nullptr);
}

Json autonomy(const Json& record)
{
    Json v = short_text(record, "autonomy");
    return v == "ask" || v == "edit" || v == "full" ? v : Json(nullptr);
}

Json ssh_hosts(const Json& record)
{
    Json hosts = Json::array();
    if (!record.is_object() || !record.contains("ssh_hosts") || !record["ssh_hosts"].is_array())
        return hosts;
    for (const auto& h : record["ssh_hosts"]) {
        if (hosts.size() >= kMaxSshHosts)
            break;
        if (h.is_string() && !h.get<std::string>().empty() && h.get<std::string>().size() <= kMaxText)
            hosts.push_back(h);
    }
    return hosts;
}

Json tailscale(const Json& record)
{
    if (!record.is_object() || !record.contains("tailscale") || !record["tailscale"].is_object())
        return nullptr;
    const Json& t = record["tailscale"];
    Json dns = short_text(t, "dns_name"), ip = short_text(t, "ip");
    if (dns.is_null() && ip.is_null())
        return Json{{"dns_name", nullptr}, {"ip", nullptr}};
    return Json{{"dns_name", dns}, {"ip", ip}};
}

Json card(const Bridges& bridges, const Row& row)
{
    Json machine = Json::parse(row.text("machine"), nullptr, false);
    if (!machine.is_object())
        machine = Json::object();
    Json access = level(machine, "access");
    const std::string version = row.text("version");
    // The machine record says what the computer allows; older bridges only mark their version.
    const bool agent = access.is_string() ? access != "off" : version.find("+computer") != std::string::npos;
    const bool shell = access.is_string() ? access == "full" : version.find("+computer-shell") != std::string::npos;
    return {{"id", row.text("id")},
            {"name", row.text("label")},
            {"online", bridges.is_computer_live(row.text("id"))},
            {"last_seen_at", row.is_null("last_seen_ms") ? Json(nullptr) : Json(iso_from_ms(row.integer("last_seen_ms")))},
            {"agent", agent},
            {"autonomy", autonomy(machine)},
            {"shell", shell},
            {"cwd", row.is_null("cwd") || row.text("cwd").empty() ? Json(nullptr) : Json(row.text("cwd"))},
            {"platform", short_text(machine, "platform")},
            {"tailscale", tailscale(machine)},
            {"ssh_hosts", ssh_hosts(machine)},
            {"max_access", level(machine, "max_access")},
            {"desired_access", row.is_null("access") ? Json(nullptr) : Json(row.text("access"))},
            {"access", access}};
}

} // namespace

int access_rank(const std::string& level)
{
    if (level == "off")
        return 0;
    if (level == "edit")
        return 1;
    if (level == "full")
        return 2;
    return -1;
}

std::string computer_ceiling(const std::string& machine_json)
{
    Json ceiling = level(Json::parse(machine_json, nullptr, false), "max_access");
    return ceiling.is_string() ? ceiling.get<std::string>() : "off";
}

void register_computer_cards(App& app)
{
    App* a = &app;
    app.bridges.set_computer_status([a](const std::string& user_id) -> Json {
        auto rows = a->store.read([&](Db& db) {
            return db.all("SELECT id, label, hostname, cwd, version, machine, access, last_seen_ms FROM bridge_tokens "
                          "WHERE user_id = ? ORDER BY created_at, id",
                          {user_id});
        });
        Json computers = Json::array();
        const Row* latest = nullptr;
        for (const auto& r : rows) {
            computers.push_back(card(a->bridges, r));
            if (!r.is_null("last_seen_ms") && (!latest || r.integer("last_seen_ms") > latest->integer("last_seen_ms")))
                latest = &r;
        }
        if (!latest && !rows.empty())
            latest = &rows.back();
        Json summary = latest ? card(a->bridges, *latest) : Json::object();
        return Json{{"online", a->bridges.is_live(user_id)},
                    {"hostname", latest && !latest->is_null("hostname") && !latest->text("hostname").empty()
                                     ? Json(latest->text("hostname"))
                                     : Json(nullptr)},
                    {"agent", latest ? summary["agent"] : Json(false)},
                    {"shell", latest ? summary["shell"] : Json(false)},
                    {"autonomy", latest ? summary["autonomy"] : Json(nullptr)},
                    {"computers", computers}};
    });
}

} // namespace kv::service
