#pragma once

#include "platform/channels/channel_registry.h"

#include <map>
#include <string>
#include <vector>

namespace qv::testing {

// Records every call and answers from a table of canned results; unknown methods are not-implemented.
class FakeChannelHandler {
public:
    struct Call {
        std::string method;
        nlohmann::json arguments;
    };

    FakeChannelHandler(ChannelRegistry& registry, std::string channel) : channel_(std::move(channel)) {
        registry.registerHandler(channel_, [this](const std::string& method, const nlohmann::json& args) {
            calls.push_back({method, args});
            auto it = answers.find(method);
            if (it == answers.end()) throwNotImplemented(channel_, method);
            return it->second;
        });
    }

    std::map<std::string, nlohmann::json> answers;
    std::vector<Call> calls;

private:
    std::string channel_;
};

}  // namespace qv::testing
