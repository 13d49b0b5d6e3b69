#pragma once

#include <optional>
#include <string>

namespace qv {

struct AppEnv;

// A named logger: "Quenval." followed by a tag. Logging never throws.
class AppLogger {
public:
    explicit AppLogger(std::string name) : name_(std::move(name)) {}

    // The root logger of an environment value ("prod" → "Quenval.prod").
    static AppLogger create(const std::string& environmentValue) { return AppLogger("Quenval." + environmentValue); }
    static AppLogger create(const AppEnv& env);

    // Children share the one flat prefix: the parent's tag is not part of the name.
    AppLogger child(const std::string& tag) const { return AppLogger("Quenval." + tag); }

    const std::string& name() const { return name_; }

    void debug(const std::string& message) const;
    void info(const std::string& message) const;
    void warning(const std::string& message, std::optional<std::string> error = std::nullopt,
                 std::optional<std::string> stackTrace = std::nullopt) const;
    void error(const std::string& message, std::optional<std::string> error = std::nullopt,
               std::optional<std::string> stackTrace = std::nullopt) const;
    void log(int level, const std::string& message, std::optional<std::string> error = std::nullopt,
             std::optional<std::string> stackTrace = std::nullopt) const;

    // True when a record at this level would be created (saves building expensive messages).
    static bool isLoggable(int level);

private:
    std::string name_;
};

}  // namespace qv
