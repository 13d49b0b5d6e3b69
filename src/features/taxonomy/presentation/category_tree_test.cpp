#include "features/taxonomy/presentation/category_tree.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

TaxonomyCategoryRecord treeCategory(const char* id, std::optional<std::string> parent = std::nullopt) {
    TaxonomyCategoryRecord c;
    c.id = id;
    c.taxonomyId = "t";
    c.name = std::string("name-") + id;
    c.parentId = std::move(parent);
    return c;
}

std::vector<std::string> treeRows(const std::vector<TaxonomyCategoryRecord>& categories) {
    const auto roots = buildCategoryTree(categories);
    std::vector<std::string> out;
    for (const auto& r : flattenCategoryTree(roots))
        out.push_back(std::string(r.depth * 2, ' ') + r.category->id + (r.hasChildren ? "/" : ""));
    return out;
}

TEST(CategoryTree, ChildrenFollowTheirParentsInListOrder) {
    EXPECT_EQ(treeRows({treeCategory("equity"), treeCategory("us", "equity"), treeCategory("bonds"),
                        treeCategory("tech", "us"), treeCategory("eu", "equity")}),
              (std::vector<std::string>{"equity/", "  us/", "    tech", "  eu", "bonds"}));
    EXPECT_TRUE(treeRows({}).empty());
}

TEST(CategoryTree, MissingParentsMakeRootsAndCyclesStayOut) {
    // "orphan" names a deleted parent: a root in its list place. "a" and "b" are each other's parent,
    // "c" hangs below them: none of the three is reachable, and nothing loops.
    EXPECT_EQ(treeRows({treeCategory("a", "b"), treeCategory("root"), treeCategory("b", "a"),
                        treeCategory("orphan", "gone"), treeCategory("c", "a"), treeCategory("leaf", "root")}),
              (std::vector<std::string>{"root/", "  leaf", "orphan"}));
    // A category that is its own parent is neither a root nor shown.
    EXPECT_EQ(treeRows({treeCategory("self", "self"), treeCategory("x")}), (std::vector<std::string>{"x"}));
}

}  // namespace
}  // namespace qv
