#include "platform/command_message.h"

#include <utility>

namespace kv::platform {

std::optional<CommandCall> read_command_message(std::string_view text)
{
    auto message = parse_bounded(text, { max_message_bytes, max_message_depth });
    if (!message || !message->is_object())
        return std::nullopt;
    auto command = message->find("command");
    if (command == message->end() || !command->is_string())
        return std::nullopt;
    CommandCall call { std::move(command->get_ref<std::string&>()), Json::object() };
    // Moved out, never copied: the arguments may be most of the message.
    if (auto args = message->find("args"); args != message->end())
        call.args = std::move(*args);
    return call;
}

} // namespace kv::platform
