#include "workspace/op_context.h"

#include <cmath>

namespace kv::bridge::ws {

std::string bot_email(const Env& env) {
    std::string v = trim(env_value(env, "BRIDGE_BOT_EMAIL").value_or(""));
    if (v.empty() || v.size() > 200 || v.find('\n') != std::string::npos)
        return "bot@kestrelvane.app";
    return v;
}

std::string text_member(const nlohmann::json& op, const char* name) {
    if (op.is_object()) {
        auto it = op.find(name);
        if (it != op.end() && it->is_string())
            return it->get<std::string>();
    }
    return {};
}

bool is_text(const nlohmann::json& op, const char* name) {
    if (!op.is_object())
        return false;
    auto it = op.find(name);
    return it != op.end() && it->is_string();
}

bool true_member(const nlohmann::json& op, const char* name) {
    if (!op.is_object())
        return false;
    auto it = op.find(name);
    return it != op.end() && it->is_boolean() && it->get<bool>();
}

std::optional<double> number_member(const nlohmann::json& op, const char* name) {
    if (!op.is_object())
        return std::nullopt;
    auto it = op.find(name);
    if (it == op.end() || !it->is_number())
        return std::nullopt;
    double v = it->get<double>();
    if (!std::isfinite(v))
        return std::nullopt;
    return v;
}

} // namespace kv::bridge::ws
