#pragma once
// Environment variables set (or, with a null value, removed) for the life of one object, and put
// back as they were afterwards: a test's settings never pass to the next test.

#include <QByteArray>
#include <QtGlobal>

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values)
        : ScopedEnv(std::vector<std::pair<const char*, const char*>>(values)) {}
    explicit ScopedEnv(const std::vector<std::pair<const char*, const char*>>& values) {
        for (const auto& [name, value] : values)
            set(name, value);
    }
    // Sets (or, with a null value, removes) one more variable until this object goes.
    void set(const char* name, const char* value) {
        if (!m_saved.count(name))
            m_saved[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : m_saved) {
            if (value)
                qputenv(name.c_str(), *value);
            else
                qunsetenv(name.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::map<std::string, std::optional<QByteArray>> m_saved;
};
