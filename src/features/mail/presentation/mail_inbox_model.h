#pragma once

#include "features/mail/data/mail_records.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// "1023 B", "1 KB", "1.0 MB": mail and mailbox sizes as the mail pages show them.
QString formatMailSize(std::int64_t bytes);

// Ids in consecutive chunks of at most `size`, in their order.
std::vector<std::vector<std::string>> mailIdChunks(const std::vector<std::string>& ids, std::size_t size = 100);

// The list of one filter, page by page. Every reload starts a new generation; a next-page answer of an older
// generation is dropped, so pages of two lists are never mixed.
class MailListPaging {
public:
    struct NextRequest {
        int generation;
        std::optional<std::string> cursor;
    };

    // Empties the list for a new first page; the generation the answer must carry.
    int beginReload();
    // A new generation that keeps the items shown until its first page arrives.
    int beginRefresh();
    void applyFirstPage(int generation, MailPage page);
    // The request of the next page, or none while one runs or when there is no more.
    std::optional<NextRequest> beginLoadMore();
    // False when the answer belongs to an older list and was dropped.
    bool applyNextPage(int generation, MailPage page);
    // A failed next page: has-more stays on so the next scroll tries again.
    void failNextPage(int generation);

    const std::vector<MailItem>& items() const { return items_; }
    bool hasMore() const { return hasMore_; }
    bool loadingMore() const { return loadingMore_; }
    const std::optional<std::string>& nextCursor() const { return nextCursor_; }
    int generation() const { return generation_; }

private:
    std::vector<MailItem> items_;
    std::optional<std::string> nextCursor_;
    bool hasMore_ = false;
    bool loadingMore_ = false;
    int generation_ = 0;
};

// Mail ids chosen for marking read, in the order they were chosen.
class MailSelection {
public:
    bool contains(const std::string& id) const;
    void toggle(const std::string& id);
    void clear() { ids_.clear(); }
    bool empty() const { return ids_.empty(); }
    std::size_t size() const { return ids_.size(); }
    const std::vector<std::string>& ids() const { return ids_; }

private:
    std::vector<std::string> ids_;
};

enum class MailListFooter { loadingMore, more, trimmedRead, noMore };
MailListFooter mailListFooter(const MailListPaging& paging, const std::string& filter,
                              const std::optional<MailboxInfo>& mailbox);

}  // namespace qv
