#pragma once
// Application state by type: one value per type, registered once and shared by every command.

#include <cassert>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace kv::platform {

class StateRegistry {
public:
    // Registers the value for T. Returns false (and keeps the first) when T is already registered.
    template<typename T>
    bool manage(std::shared_ptr<T> value)
    {
        std::lock_guard lock(m_mutex);
        return m_values.emplace(key<T>(), std::move(value)).second;
    }

    // The registered value for T, or null.
    template<typename T>
    std::shared_ptr<T> try_get() const
    {
        std::lock_guard lock(m_mutex);
        auto it = m_values.find(key<T>());
        if (it == m_values.end())
            return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    // The registered value for T; asking for an unregistered type is a bug.
    template<typename T>
    T& get() const
    {
        auto value = try_get<T>();
        assert(value && "state not registered");
        return *value;
    }

private:
    mutable std::mutex m_mutex;
    // One address per type; unlike typeid it works for types only declared here.
    template<typename T>
    static const void* key()
    {
        static const char tag = 0;
        return &tag;
    }
    std::unordered_map<const void*, std::shared_ptr<void>> m_values;
};

} // namespace kv::platform
