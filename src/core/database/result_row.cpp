/*
 * Finds a value by scanning the shared column names in order, so the first of two equal names
 * wins; a row without names finds nothing.
 */
#include "core/database/result_row.h"

#include "core/database/database_error.h"

namespace qv::db {

const SqlValue* ResultRow::find(std::string_view name) const {
    if (!names_) return nullptr;
    for (std::size_t i = 0; i < names_->size(); ++i)
        if ((*names_)[i] == name) return &values_[i];
    return nullptr;
}

const SqlValue& ResultRow::operator[](std::string_view name) const {
    if (const SqlValue* v = find(name)) return *v;
    throw DatabaseException("The result has no column " + std::string(name));
}

}  // namespace qv::db
