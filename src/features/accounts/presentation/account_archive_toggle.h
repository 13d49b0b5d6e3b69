#pragma once

#include <functional>

namespace qv {

class ConsumerWidget;
struct AccountRecord;

// Archives `account` once the user confirms, or restores it without asking. After the write has gone
// through, `saved` runs (while `page` is still there) and the page shows the save's success; a failed
// write is logged as the shell logs what escapes.
void toggleAccountArchive(ConsumerWidget* page, const AccountRecord& account, std::function<void()> saved = {});

}  // namespace qv
