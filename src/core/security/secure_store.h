#pragma once

#include <optional>
#include <string>

namespace qv {

// The platform secret store under the secure storage service: text values under text keys.
// Errors are thrown and not caught here.
class SecureStore {
public:
    virtual ~SecureStore() = default;
    virtual std::optional<std::string> read(const std::string& key) = 0;
    virtual void write(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
    // Every value stored under this store's service name, whatever its key.
    virtual void removeAll() = 0;
    // False where values last only until the program ends (no desktop secret store on this machine):
    // whatever cannot be recovered without them must not depend on them.
    virtual bool keepsSecretsAfterExit() { return true; }
};

}  // namespace qv
