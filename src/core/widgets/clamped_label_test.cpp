/*
 * Checks how text is wrapped and cut to a number of lines at a pixel width. A table covers short,
 * long, broken and empty texts, and a second loop covers a first word too wide for the line. The
 * expectations look at line counts, widths and the ellipsis rather than exact break positions,
 * which depend on the font.
 */
#include "core/widgets/clamped_label.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>

namespace qv {
namespace {

constexpr QChar kEllipsis(0x2026);

// A size in pixels keeps the measured widths independent of the screen's resolution in dots per
// inch.
QFont testFont() {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(12);
    return f;
}

TEST(ClampTextToLinesTest, WrapsCutsAndMarksWhatWasLeftOut) {
    const QFont font = testFont();
    const QFontMetrics metrics(font);
    const QString longText = QStringLiteral(
        "Sell of 120 shares on 2024-03-02 exceeds the 100 shares held; the rest of the sale was not applied and "
        "needs a matching buy or transfer before the position can be valued again");
    const struct {
        const char* name;
        QString text;
        int maxLines;
        int lines;
        bool ellipsis;
    } cases[] = {
        {"short text stays whole", QStringLiteral("Oversold"), 2, 1, false},
        {"long text is cut to two lines", longText, 2, 2, true},
        {"long text within three lines", longText, 3, 3, true},
        {"a break counts as a line", QStringLiteral("first\nsecond\nthird"), 2, 2, true},
        {"breaks within the limit stay", QStringLiteral("first\nsecond"), 2, 2, false},
        {"empty text", QString(), 2, 0, false},
    };
    for (const auto& c : cases) {
        const QString out = clampTextToLines(c.text, font, 220, c.maxLines);
        // Splitting an empty string gives one empty entry, which would count as a line, so empty
        // output is mapped to no lines.
        const QStringList lines = out.isEmpty() ? QStringList() : out.split(QLatin1Char('\n'));
        EXPECT_EQ(lines.size(), c.lines) << c.name << ": " << out.toStdString();
        EXPECT_EQ(out.endsWith(kEllipsis), c.ellipsis) << c.name << ": " << out.toStdString();
        // The limit holds for the cut line too, with its ellipsis included.
        for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), 220) << c.name;
    }
    // A word wider than the line is never split over two lines: it is elided where it stands.
    for (const QString& text : {QStringLiteral("Microsoft Corporation"), QStringLiteral("Basiswährung festlegen")}) {
        const QString firstWord = text.section(u' ', 0, 0);
        // Six pixels short of the first word, so that word alone is overlong although three lines
        // are allowed.
        const int narrow = metrics.horizontalAdvance(firstWord) - 6;
        const QString out = clampTextToLines(text, font, narrow, 3);
        EXPECT_FALSE(out.contains(u'\n')) << out.toStdString();
        EXPECT_TRUE(out.endsWith(kEllipsis)) << out.toStdString();
        // Without its ellipsis the output must be a beginning of the first word, so nothing of the
        // second word may show.
        EXPECT_TRUE(firstWord.startsWith(out.chopped(1))) << out.toStdString();
    }
    // What is shown is the start of the text, in order.
    const QString cut = clampTextToLines(longText, font, 220, 2);
    // Just the first line is compared, since the joining line break and the ellipsis do not occur
    // in the source text.
    EXPECT_TRUE(longText.startsWith(cut.split(QLatin1Char('\n')).first()));
}

}  // namespace
}  // namespace qv
