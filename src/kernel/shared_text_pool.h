#pragma once

#include <string_view>
#include <unordered_map>

#include "kernel/shared_text.h"

namespace qv {

// One SharedText per distinct text, so that the records naming an account, an asset or a currency
// share one buffer rather than each holding a copy. Not for use by two threads at once.
class SharedTextPool {
public:
    const SharedText& get(std::string_view text) {
        if (last_ != nullptr && last_->view() == text) return *last_;
        auto found = texts_.find(text);
        if (found == texts_.end()) {
            SharedText shared(text);
            const std::string_view key = shared.view();  // the buffer stays where it is when moved
            found = texts_.emplace(key, std::move(shared)).first;
        }
        last_ = &found->second;
        return *last_;
    }

private:
    std::unordered_map<std::string_view, SharedText> texts_;
    const SharedText* last_ = nullptr;  // runs of rows often name the same text
};

}  // namespace qv
