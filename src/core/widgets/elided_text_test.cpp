/*
 * Checks word-boundary elision first as a plain function, then inside a label in a real layout.
 * The function tests take their widths from measured text, not fixed pixel numbers, so they hold
 * for whatever font the application has. One sweeps all widths against general rules, the other
 * pins exact cuts. The label test changes the window or the text, lets pending events run so that
 * the layout reaches the label, and then compares text, tooltip and room.
 */
#include "core/widgets/elided_text.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QTextBoundaryFinder>
#include <QWidget>

namespace qv {
namespace {

// The ellipsis is one UTF-16 unit, so chopped(1) below removes the whole mark and leaves the head.
const QChar kEll(0x2026);

// Whether `at` is a place the line-breaking rules allow a break in `text` (or its end).
bool isBreak(const QString& text, qsizetype at) {
    // The end of the text counts as a break, and returning here keeps text.at(at) below within
    // range.
    if (at >= text.size()) return true;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    finder.setPosition(at);
    // The line rules put the break after a space, but a cut head stops before it. In "Not
    // connected" the boundary is at 4 while the head "Not" ends at 3, so a space or comma at `at`
    // counts as well.
    return finder.isAtBoundary() || text.at(at).isSpace() || text.at(at) == u',';
}

TEST(ElideAtWordBoundary, EveryWidthGivesAFittingHeadOfWholeWords) {
    const QFontMetrics fm(QApplication::font());
    struct Case {
        const char* why;
        QString text;
    };
    const Case cases[] = {
        {"two words", QStringLiteral("Not connected")},
        {"row title", QStringLiteral("Base currency")},
        {"button text", QStringLiteral("Add transaction")},
        {"long German compound", QStringLiteral("Transaktion hinzufügen zum Depotkonto")},
        {"company name", QStringLiteral("Microsoft Corporation")},
        {"hyphenated", QStringLiteral("Extra-high risk")},
        {"Chinese, no spaces", QStringLiteral("未连接的数据同步服务")},
        {"mixed scripts", QStringLiteral("基础货币 Base currency")},
    };
    for (const Case& c : cases) {
        const int full = fm.horizontalAdvance(c.text);
        const int ellipsis = fm.horizontalAdvance(kEll);
        // The sweep starts where the mark alone just fits, as no result could fit in less, and
        // runs 4 px past the full width so that the uncut case is covered too.
        for (int width = ellipsis; width <= full + 4; ++width) {
            const QString shown = elideAtWordBoundary(c.text, fm, width);
            SCOPED_TRACE(std::string(c.why) + " at " + std::to_string(width) + ": " + shown.toStdString());
            EXPECT_LE(fm.horizontalAdvance(shown), width);
            if (width >= full) {
                EXPECT_EQ(shown, c.text);
                continue;
            }
            ASSERT_TRUE(shown.endsWith(kEll));
            const QString head = shown.chopped(1);
            EXPECT_TRUE(c.text.startsWith(head));
            // The head ends where a word ends, unless not even the first word has room.
            const qsizetype firstBreak = [&] {
                // Starts at 1 because a break at 0 would mean an empty first word. "Not connected"
                // gives 3, the space after "Not".
                for (qsizetype i = 1; i < c.text.size(); ++i)
                    if (isBreak(c.text, i)) return i;
                return c.text.size();
            }();
            // When the first word and the mark do not fit together, a cut between characters is
            // allowed, so the word check is skipped for such widths.
            if (fm.horizontalAdvance(c.text.left(firstBreak).trimmed()) + ellipsis <= width) {
                EXPECT_TRUE(isBreak(c.text, head.size())) << "cut inside a word";
            }
        }
    }
}

TEST(ElideAtWordBoundary, CutsAfterTheLastWholeWordNotInsideTheNext) {
    const QFontMetrics fm(QApplication::font());
    struct Case {
        QString text;
        QString roomFor;  // the mid-word cut a plain elision would show in this room
        QString expected;
    };
    // The comma case expects "Extra…": the comma before the cut is dropped along with the space.
    // In the Chinese case the room ends between two characters where a break is allowed, so
    // nothing more is given up.
    const Case cases[] = {
        {QStringLiteral("Not connected"), QStringLiteral("Not connec") + kEll, QStringLiteral("Not") + kEll},
        {QStringLiteral("Base currency"), QStringLiteral("Base curre") + kEll, QStringLiteral("Base") + kEll},
        {QStringLiteral("Add transaction"), QStringLiteral("Add transa") + kEll, QStringLiteral("Add") + kEll},
        {QStringLiteral("Extra, high"), QStringLiteral("Extra, hi") + kEll, QStringLiteral("Extra") + kEll},
        {QStringLiteral("未连接的服务"), QStringLiteral("未连接") + kEll, QStringLiteral("未连接") + kEll},
    };
    for (const Case& c : cases) {
        // The room is exactly as wide as the mid-word cut, so a cut by characters would fit and
        // the shorter result can come only from the word rule.
        const int room = fm.horizontalAdvance(c.roomFor);
        EXPECT_EQ(elideAtWordBoundary(c.text, fm, room), c.expected) << c.text.toStdString();
        // What Qt's own elision gives here is the mid-word cut this replaces.
        if (!c.text.contains(u'连')) {
            // The Chinese case is left out because its expected text is the very cut that fills
            // the room, so both ways of eliding may agree there.
            EXPECT_NE(fm.elidedText(c.text, Qt::ElideRight, room), c.expected);
        }
    }
    // The mark comes back even when it has no room at all, but an empty text stays empty. A line
    // break turns into a space, so the result is one line even when nothing is cut.
    EXPECT_EQ(elideAtWordBoundary(QStringLiteral("Extraordinary"), fm, 0), QString(kEll));
    EXPECT_EQ(elideAtWordBoundary(QString(), fm, 0), QString());
    EXPECT_EQ(elideAtWordBoundary(QStringLiteral("two\nlines"), fm, 1000), QStringLiteral("two lines"));
}

TEST(ElidedLabelWidget, ElidesToItsWidthWithTheWholeTextInItsTooltip) {
    QWidget root;
    auto* row = new QHBoxLayout(&root);
    auto* label = new ElidedLabel(QStringLiteral("Base currency of the portfolio"), &root);
    row->addWidget(label);
    root.resize(800, 40);
    root.show();
    QApplication::processEvents();
    EXPECT_EQ(label->text(), QStringLiteral("Base currency of the portfolio"));
    EXPECT_TRUE(label->toolTip().isEmpty());

    // The 30 px allow for the layout's margins, whose size depends on the style. The label's exact
    // room is therefore unknown, and the check below accepts a cut after "currency" or after "of".
    root.resize(label->fontMetrics().horizontalAdvance(QStringLiteral("Base currency of")) + 30, 40);
    QApplication::processEvents();
    EXPECT_TRUE(label->isElided());
    EXPECT_TRUE(label->text().endsWith(kEll));
    EXPECT_TRUE(QStringLiteral("Base currency of the portfolio").startsWith(label->text().chopped(1)));
    EXPECT_TRUE(label->text() == QStringLiteral("Base currency") + kEll ||
                label->text() == QStringLiteral("Base currency of") + kEll)
        << label->text().toStdString();
    EXPECT_EQ(label->toolTip(), QStringLiteral("Base currency of the portfolio"));
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());

    // The window keeps its width here, so the new text alone has to bring a fresh fit and clear
    // the old tooltip.
    label->setFullText(QStringLiteral("Cash"));
    QApplication::processEvents();
    EXPECT_EQ(label->text(), QStringLiteral("Cash"));
    EXPECT_TRUE(label->toolTip().isEmpty());
}

}  // namespace
}  // namespace qv
