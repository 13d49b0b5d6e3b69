/*
 * Holds the inbox's rules without widgets: size texts, id chunks, paging, selection and the choice
 * of list footer. Paging hands out a generation number at each reload or refresh, and an answer
 * must bring that number back to be applied.
 */
#include "features/mail/presentation/mail_inbox_model.h"

#include <algorithm>
#include <cmath>

namespace qv {

// 1536 bytes round to "2 KB", 1048575 still gives "1024 KB", and one byte more gives "1.0 MB".
QString formatMailSize(std::int64_t bytes) {
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
    if (bytes > 1048575) return QString::number(static_cast<double>(bytes) / 1024.0 / 1024.0, 'f', 1) + QStringLiteral(" MB");
    return QString::number(static_cast<std::int64_t>(std::round(static_cast<double>(bytes) / 1024.0))) +
           QStringLiteral(" KB");
}

std::vector<std::vector<std::string>> mailIdChunks(const std::vector<std::string>& ids, std::size_t size) {
    std::vector<std::vector<std::string>> chunks;
    // A zero step would never advance the loop below. With size 100, 250 ids give chunks of 100,
    // 100 and 50.
    if (size == 0) size = 1;
    for (std::size_t i = 0; i < ids.size(); i += size)
        chunks.emplace_back(ids.begin() + static_cast<std::ptrdiff_t>(i),
                            ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), i + size)));
    return chunks;
}

int MailListPaging::beginReload() {
    items_.clear();
    nextCursor_.reset();
    hasMore_ = false;
    loadingMore_ = false;
    return ++generation_;
}

int MailListPaging::beginRefresh() {
    // The new generation makes a running next-page answer stale, and a stale answer does not clear
    // this flag, so it is cleared here.
    loadingMore_ = false;
    return ++generation_;
}

void MailListPaging::applyFirstPage(int generation, MailPage page) {
    if (generation != generation_) return;
    items_ = std::move(page.items);
    nextCursor_ = std::move(page.nextCursor);
    hasMore_ = page.hasMore;
}

std::optional<MailListPaging::NextRequest> MailListPaging::beginLoadMore() {
    if (loadingMore_ || !hasMore_) return std::nullopt;
    loadingMore_ = true;
    // The generation travels with the cursor so that the answer can be matched to the list it
    // continues.
    return NextRequest{generation_, nextCursor_};
}

bool MailListPaging::applyNextPage(int generation, MailPage page) {
    if (generation != generation_) return false;
    for (auto& item : page.items) items_.push_back(std::move(item));
    nextCursor_ = std::move(page.nextCursor);
    hasMore_ = page.hasMore;
    loadingMore_ = false;
    return true;
}

void MailListPaging::failNextPage(int generation) {
    if (generation == generation_) loadingMore_ = false;
}

bool MailSelection::contains(const std::string& id) const {
    return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

void MailSelection::toggle(const std::string& id) {
    auto it = std::find(ids_.begin(), ids_.end(), id);
    if (it == ids_.end())
        ids_.push_back(id);
    else
        ids_.erase(it);
}

// The order decides: a running load hides the other footers, and the trimmed-mail note waits until
// the last page is in and is left out under the unread filter.
MailListFooter mailListFooter(const MailListPaging& paging, const std::string& filter,
                              const std::optional<MailboxInfo>& mailbox) {
    if (paging.loadingMore()) return MailListFooter::loadingMore;
    if (paging.hasMore()) return MailListFooter::more;
    if (filter != "unread" && mailbox && mailbox->retention.trimmedReadTotal > 0) return MailListFooter::trimmedRead;
    return MailListFooter::noMore;
}

}  // namespace qv
