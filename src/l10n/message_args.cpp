/*
 * Turns numbers into text and joins message segments with their arguments into one string.
 * Integers are written backwards from the end of a fixed buffer, so a start index is enough to
 * find the text without moving it. composeMessage walks the segments twice, first to add up the
 * final length and then to append.
 */
#include "l10n/message_args.h"

#include <QLocale>

namespace qv::l10n {

namespace {

// Writes the digits right-aligned into buffer[0, capacity); returns the first index used.
int writeDigits(qint64 value, char16_t* buffer, int capacity) {
    // Work on the unsigned magnitude so that the most negative value has no overflow.
    const bool negative = value < 0;
    quint64 magnitude = negative ? quint64(0) - quint64(value) : quint64(value);
    int pos = capacity;
    // The loop body runs at least once, so 0 still gets a digit. With capacity 20, -42 fills
    // indices 19, 18 and 17, and 17 is returned.
    do {
        buffer[--pos] = char16_t(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) buffer[--pos] = u'-';
    return pos;
}

}  // namespace

IntText::IntText(qint64 value) {
    start_ = writeDigits(value, buffer_, kCapacity);
}

QStringView AnyArg::formatInteger(qint64 value) {
    const int start = writeDigits(value, digits_, 20);
    return QStringView(digits_ + start, 20 - start);
}

AnyArg::AnyArg(double value) : owned_(QString::number(value, 'g', QLocale::FloatingPointShortest)), view_(owned_) {}

QString composeMessage(const TextSpan* segments, std::uint32_t count, const QStringView* args) {
    qsizetype size = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const TextSpan& s = segments[i];
        // For an argument span, length is an index into args, not a character count.
        size += s.offset == kArgument ? args[s.length].size() : qsizetype(s.length);
    }
    QString out;
    out.reserve(size);
    for (std::uint32_t i = 0; i < count; ++i) {
        const TextSpan& s = segments[i];
        if (s.offset == kArgument) {
            out.append(args[s.length]);
        } else {
            out.append(QStringView(kTextPool + s.offset, qsizetype(s.length)));
        }
    }
    return out;
}

}  // namespace qv::l10n
