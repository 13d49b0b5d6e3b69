#pragma once

#include "core/database/tables/taxonomy_category_records.h"

#include <vector>

namespace qv {

// One category of a taxonomy's tree and the categories below it.
struct CategoryNode {
    TaxonomyCategoryRecord category;
    std::vector<CategoryNode> children;
};

// One shown row of a tree: the category, its depth and whether it has rows below it.
struct CategoryTreeRow {
    const TaxonomyCategoryRecord* category = nullptr;
    int depth = 0;
    bool hasChildren = false;
};

// The tree of one taxonomy's categories (given in list order). A category without a parent, or whose parent
// is not among them, is a root; children keep list order. Each category is expanded once, so categories
// whose parents loop back on themselves are never reached and are not shown.
std::vector<CategoryNode> buildCategoryTree(const std::vector<TaxonomyCategoryRecord>& categories);

// The rows of the tree, depth first, each node before its children. Points into `roots`.
std::vector<CategoryTreeRow> flattenCategoryTree(const std::vector<CategoryNode>& roots);

}  // namespace qv
