#pragma once

#include "cloud_store.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace qv::cloud {

// A pull answer's JSON text, written straight from the rows: byte for byte what the JSON library writes for
// the same document (keys in its sorted order). Building a page of a thousand events as a document and then
// dumping it cost the service several times what reading them from the store costs. Texts that are not plain
// ASCII go through the library, so invalid UTF-8 is refused as it would be.
std::string pullPageText(const std::vector<EventRecord>& events, std::int64_t cursor, bool hasMore,
                         const nlohmann::json* mail = nullptr);

}  // namespace qv::cloud
