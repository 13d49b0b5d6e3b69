/*
 * Turns a flat list of categories linked by parent ids into nested nodes, and those into rows with
 * depths. buildCategoryTree splits the records into roots and per-parent lists, from which
 * attachChildren fills the nodes downwards. The rows point into the nodes, so the tree must
 * outlive them unchanged.
 */
#include "features/taxonomy/presentation/category_tree.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace qv {
namespace {

using ChildLists = std::unordered_map<std::string, std::vector<const TaxonomyCategoryRecord*>>;

void attachChildren(std::vector<CategoryNode>& nodes, const ChildLists& children,
                    std::unordered_set<std::string>& visited) {
    for (CategoryNode& node : nodes) {
        // An id met a second time stays a leaf, so duplicate records neither repeat a subtree nor
        // recurse forever.
        if (!visited.insert(node.category.id).second) {
            node.children.clear();
            continue;
        }
        node.children.clear();
        if (const auto it = children.find(node.category.id); it != children.end()) {
            node.children.reserve(it->second.size());
            for (const TaxonomyCategoryRecord* child : it->second) node.children.push_back(CategoryNode{*child, {}});
        }
        attachChildren(node.children, children, visited);
    }
}

void flattenInto(const std::vector<CategoryNode>& nodes, int depth, std::vector<CategoryTreeRow>& out) {
    for (const CategoryNode& node : nodes) {
        out.push_back(CategoryTreeRow{&node.category, depth, !node.children.empty()});
        flattenInto(node.children, depth + 1, out);
    }
}

}  // namespace

std::vector<CategoryNode> buildCategoryTree(const std::vector<TaxonomyCategoryRecord>& categories) {
    std::unordered_set<std::string> ids;
    ids.reserve(categories.size());
    // All ids are gathered first, because a child may stand before its parent in the list.
    for (const auto& c : categories) ids.insert(c.id);
    std::vector<CategoryNode> roots;
    // Holds pointers into `categories`, valid only during this call; the nodes get copies.
    ChildLists children;
    for (const auto& c : categories) {
        if (!c.parentId || !ids.count(*c.parentId))
            roots.push_back(CategoryNode{c, {}});
        else
            children[*c.parentId].push_back(&c);
    }
    std::unordered_set<std::string> visited;
    attachChildren(roots, children, visited);
    return roots;
}

std::vector<CategoryTreeRow> flattenCategoryTree(const std::vector<CategoryNode>& roots) {
    std::vector<CategoryTreeRow> out;
    flattenInto(roots, 0, out);
    return out;
}

}  // namespace qv
