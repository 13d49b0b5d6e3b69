/*
 * Formats day numbers through ICU formatters that are built once per locale and skeleton and then
 * shared. Two locks are taken one after the other: formatterFor guards the cache and releases it
 * before returning, and formatDaySkeleton then guards the formatting itself.
 */
#include "core/widgets/charts/line_chart_dates.h"

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/formatting/finance_formatter.h"
#include "l10n/locale.h"

namespace qv {

namespace {

// Building a pattern generator reads locale data for milliseconds: one formatter per locale and
// skeleton, kept for the run.
icu::SimpleDateFormat* formatterFor(const l10n::Locale& locale, const char* skeleton) {
    static std::mutex mutex;
    // Never deleted, so the raw pointers handed out stay valid through program exit.
    static auto* cache = new std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>>();
    const std::string id = locale.toString().toStdString();
    const std::string key = id + "|" + skeleton;
    std::lock_guard lock(mutex);
    if (auto it = cache->find(key); it != cache->end()) return it->second.get();
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icu = icu::Locale::createCanonical(id.c_str());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(icu, status));
    icu::UnicodeString pattern;
    if (U_SUCCESS(status)) pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
    // ICU calls do nothing when handed a failed status, so it is reset before the formatter is
    // built with the fallback pattern.
    if (U_FAILURE(status) || pattern.isEmpty()) {
        status = U_ZERO_ERROR;
        pattern = icu::UnicodeString("yyyy-MM-dd");
    }
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, icu, status);
    // A failure isn't cached: the next call tries again, and the caller returns an empty string.
    if (U_FAILURE(status)) return nullptr;
    format->adoptTimeZone(icu::TimeZone::createTimeZone("Etc/UTC"));
    return cache->emplace(key, std::move(format)).first->second.get();
}

}  // namespace

QString formatDaySkeleton(const l10n::Locale& locale, std::int64_t epochDay, const char* skeleton) {
    icu::SimpleDateFormat* format = formatterFor(locale, skeleton);
    if (format == nullptr) return {};
    icu::UnicodeString out;
    {
        // A formatter is not safe to share between threads while it formats.
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        // ICU counts milliseconds since 1970: day 19787 becomes 1709596800000, midnight UTC of 5
        // March 2024, which the formatter's UTC zone keeps on that day.
        format->format(static_cast<UDate>(epochDay) * 86400000.0, out);
    }
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

QString formatDaySkeleton(const QWidget* context, std::int64_t epochDay, const char* skeleton) {
    return formatDaySkeleton(formattingLocale(context), epochDay, skeleton);
}

}  // namespace qv
