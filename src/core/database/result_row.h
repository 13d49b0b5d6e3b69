#pragma once

#include "core/database/sql_value.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::db {

// One result row; column names are shared by all rows of one result.
class ResultRow {
public:
    ResultRow() = default;
    ResultRow(std::shared_ptr<const std::vector<std::string>> names, std::vector<SqlValue> values)
        : names_(std::move(names)), values_(std::move(values)) {}

    std::size_t size() const { return values_.size(); }
    const SqlValue& at(std::size_t i) const { return values_.at(i); }
    const std::vector<std::string>& names() const { return *names_; }
    // The value under a column name, or nullptr when the result has no such column.
    const SqlValue* find(std::string_view name) const;
    // As find, but a missing column is an error.
    const SqlValue& operator[](std::string_view name) const;

private:
    std::shared_ptr<const std::vector<std::string>> names_;
    std::vector<SqlValue> values_;
};

}  // namespace qv::db
