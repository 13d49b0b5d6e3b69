// The clipped-text finder the page renderings rely on: it must see a cut text and pass a fitting or elided one.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "support/label_fit.h"

namespace {

// Five widgets share a column 120 pixels wide, and only the squeezed label and the squeezed button
// may be reported.
TEST(LabelFitFinder, SeesCutTextAndPassesFittingOrElidedText) {
    QWidget root;
    root.setFixedWidth(120);
    auto* layout = new QVBoxLayout(&root);
    auto* fits = new QLabel(QStringLiteral("Cash"), &root);
    auto* cut = new QLabel(QStringLiteral("Base currency of the whole portfolio"), &root);
    cut->setMinimumWidth(0);
    // With the Ignored policy the layout disregards the label's size hint and may make it narrower
    // than its text, which produces the cut.
    cut->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* elided = new QLabel(QStringLiteral("Base curr…"), &root);
    // The tooltip is what makes this ellipsis acceptable; the next test shows the same kind of
    // text without one.
    elided->setToolTip(QStringLiteral("Base currency"));
    auto* wrapped = new QLabel(QStringLiteral("A long note that wraps over several lines in the room it has"), &root);
    wrapped->setWordWrap(true);
    auto* squeezed = new QPushButton(QStringLiteral("Add transaction to the ledger"), &root);
    squeezed->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    for (QWidget* w : {static_cast<QWidget*>(fits), static_cast<QWidget*>(cut), static_cast<QWidget*>(elided),
                       static_cast<QWidget*>(wrapped), static_cast<QWidget*>(squeezed)})
        layout->addWidget(w);
    // The width stays fixed at 120, so only the height changes, leaving the wrapped note room for
    // its lines.
    root.resize(120, 400);
    root.show();

    const QStringList found = qv::test::clippedTexts(&root);
    const QString all = found.join(QLatin1Char('\n'));
    // The exact count also proves that the fitting, elided and wrapped labels were passed over.
    EXPECT_EQ(found.size(), 2) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("Base currency of the whole portfolio"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("Add transaction to the ledger"))) << all.toStdString();
}

TEST(LabelFitFinder, SeesTextElidedWithoutItsTooltip) {
    QWidget root;
    auto* layout = new QVBoxLayout(&root);
    auto* cut = new QLabel(QStringLiteral("Not connected to the quote servers") + QChar(0x2026), &root);
    // The label is 4 pixels wider than its whole text, ellipsis included, so no glyph is cut and
    // only the missing tooltip can give it away.
    cut->setFixedWidth(cut->fontMetrics().horizontalAdvance(cut->text()) + 4);
    auto* own = new QLabel(QStringLiteral("Loading") + QChar(0x2026), &root);  // a text that ends so itself
    // Far more room than the word needs, so its ellipsis cannot stem from a lack of width.
    own->setFixedWidth(400);
    layout->addWidget(cut);
    layout->addWidget(own);
    root.show();
    const QStringList found = qv::test::clippedTexts(&root);
    ASSERT_EQ(found.size(), 1) << found.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(found.front().contains(QStringLiteral("Not connected"))) << found.front().toStdString();
    // The same label at the same width now passes, which pins the earlier finding on the tooltip
    // alone.
    cut->setToolTip(QStringLiteral("Not connected to the quote servers for this account"));
    EXPECT_TRUE(qv::test::clippedTexts(&root).isEmpty());
}

TEST(LabelFitFinder, HiddenWidgetsAreNotJudged) {
    QWidget root;
    root.setFixedWidth(60);
    auto* layout = new QVBoxLayout(&root);
    auto* hidden = new QLabel(QStringLiteral("A text far too long for sixty pixels"), &root);
    hidden->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(hidden);
    // An explicitly hidden child stays hidden when its parent is shown, so the squeezed text never
    // appears.
    hidden->hide();
    root.show();
    EXPECT_TRUE(qv::test::clippedTexts(&root).isEmpty());
}

}  // namespace
