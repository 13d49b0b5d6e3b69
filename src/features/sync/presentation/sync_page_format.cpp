#include "features/sync/presentation/sync_page_format.h"

#include <QDateTime>
#include <QTimeZone>

namespace qv {

QString syncLocalTimeText(std::optional<std::int64_t> micros) {
    if (!micros) return QStringLiteral("—");
    // Whole milliseconds below, so that a moment before 1970 keeps its digits the right way round.
    std::int64_t ms = *micros / 1000;
    std::int64_t rest = *micros % 1000;
    if (rest < 0) {
        rest += 1000;
        ms -= 1;
    }
    QString text = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (rest != 0) text += QStringLiteral("%1").arg(rest, 3, 10, QLatin1Char('0'));
    return text;
}

}  // namespace qv
