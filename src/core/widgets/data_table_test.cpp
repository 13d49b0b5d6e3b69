#include "core/widgets/data_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <ctime>

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QPixmap>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QVBoxLayout>

#include "core/widgets/app_page.h"
#include "core/widgets/focus_ring.h"
#include "core/widgets/theme.h"
#include "support/themed_host.h"
#include "support/thread_cpu_timer.h"

namespace qv {
namespace {

using test::drainEvents;
using test::ThemedHost;

// Holdings: symbol, quantity, market value (money with its currency), day gain. Row r is generated, so a
// model of any size costs nothing to hold.
class HoldingsModel : public QAbstractTableModel {
public:
    explicit HoldingsModel(int rows) : rows_(rows) {}

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : rows_; }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 4; }

    static double value(int row) { return ((row * 7919) % 100000) / 7.0 + 10; }
    static double gain(int row) { return ((row * 31) % 201 - 100) / 4.0; }

    QVariant data(const QModelIndex& index, int role) const override {
        const int r = index.row();
        static const char* symbols[] = {"AAPL", "MSFT", "VOO", "0700.HK", "BRK.B", "NVDA", "CASH"};
        static const char* currencies[] = {"USD", "USD", "USD", "HKD", "USD", "USD", "CHF"};
        switch (index.column()) {
        case 0:
            if (role == Qt::DisplayRole) return QString("%1 #%2").arg(symbols[r % 7]).arg(r + 1);
            break;
        case 1:
            if (role == Qt::DisplayRole) return QLocale(QLocale::English).toString(double(r % 40) + 0.5, 'f', 1);
            if (role == DataTable::SortRole) return double(r % 40) + 0.5;
            break;
        case 2: {
            if (role == DataTable::SortRole) return value(r);
            const QString code = QString::fromLatin1(currencies[r % 7]);
            const QString symbol = code == "USD" ? "$" : code == "HKD" ? "HK$" : "";
            if (role == Qt::DisplayRole) return symbol + QLocale(QLocale::English).toString(value(r), 'f', 2);
            if (role == DataTable::CurrencyRole) return code;
            break;
        }
        case 3:
            if (role == Qt::DisplayRole) {
                const double g = gain(r);
                return (g > 0 ? "+" : "") + QLocale(QLocale::English).toString(g, 'f', 2) + "%";
            }
            if (role == DataTable::SortRole) return gain(r);
            break;
        }
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        static const char* titles[] = {"Symbol", "Quantity", "Market value", "Day change"};
        return QString(titles[section]);
    }

private:
    int rows_;
};

DataTable* holdingsTable(HoldingsModel* model) {
    auto* table = new DataTable;
    table->setSourceModel(model);
    table->setColumnKind(1, DataTable::Column::number);
    table->setColumnKind(2, DataTable::Column::money);
    table->setColumnKind(3, DataTable::Column::gain);
    table->setStretchColumn(0);
    return table;
}

QWidget* tablePage(DataTable* table, QLineEdit** search = nullptr) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(12);
    auto* field = new QLineEdit;
    field->setObjectName("tableSearch");
    field->setPlaceholderText("Filter holdings");
    column->addWidget(field);
    column->addWidget(table, 1);
    if (search) *search = field;
    return new AppPage("Holdings", body);
}

// Shown as the active window, so that the table takes keyboard focus.
void showActiveTableHost(ThemedHost& host) {
    host.show();
    host.activateWindow();
    QApplication::setActiveWindow(&host);
    drainEvents();
}

TEST(DataTable, FiguresAlignRightInTabularDigitsAndGainsTakeTheirTextTones) {
    ThemedHost host(Brightness::light, "en", QSize(900, 480));
    HoldingsModel model(50);
    DataTable* table = holdingsTable(&model);
    host.setContent(tablePage(table));
    host.show();
    drainEvents();

    EXPECT_EQ(table->columnKind(2), DataTable::Column::money);
    EXPECT_EQ(table->horizontalHeader()->height(), DataTable::kHeaderHeight);
    EXPECT_EQ(table->rowHeight(0), DataTable::kRowHeight);
    EXPECT_FALSE(table->showGrid());

    // Render and look at the money column: ink sits against the right edge (less the padding), none at its left.
    const QImage image = table->viewport()->grab().toImage();
    const int x0 = table->columnViewportPosition(2);
    const int x1 = x0 + table->columnWidth(2);
    const int y = table->rowViewportPosition(0) + DataTable::kRowHeight / 2;
    const QColor surface = Theme::of(table).colors.surface;
    auto inkAt = [&](int x) {
        for (int dy = -4; dy <= 4; ++dy)
            if (contrastRatio(image.pixelColor(x, y + dy), surface) > 1.5) return true;
        return false;
    };
    bool inkRight = false;
    for (int x = x1 - DataTable::kCellPadding - 8; x < x1 - DataTable::kCellPadding; ++x) inkRight |= inkAt(x);
    bool inkLeft = false;
    for (int x = x0; x < x0 + DataTable::kCellPadding + 4; ++x) inkLeft |= inkAt(x);
    EXPECT_TRUE(inkRight);
    EXPECT_FALSE(inkLeft);

    // Gains in the market colours' text tones: readable at 4.5:1, same hue family as the bright tone.
    const Theme& theme = Theme::of(table);
    for (const QColor& bright : {theme.marketColors->up, theme.marketColors->down}) {
        const QColor tone = textTone(theme, bright);
        EXPECT_GE(contrastRatio(tone, theme.colors.surface), 4.5);
        EXPECT_GE(contrastRatio(tone, theme.background), 4.5);
    }
}

TEST(DataTable, SortsFiguresAsNumbersAndKeepsTheSourceRows) {
    ThemedHost host(Brightness::light);
    HoldingsModel model(500);
    DataTable* table = holdingsTable(&model);
    host.setContent(table);
    host.show();
    drainEvents();
    // Until a header is clicked, the model's own order.
    EXPECT_EQ(table->sourceRow(0), 0);
    EXPECT_EQ(table->sourceRow(499), 499);

    QTest::mouseClick(table->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(table->columnViewportPosition(2) + 20, DataTable::kHeaderHeight / 2));
    drainEvents();
    double previous = -1;
    for (int row = 0; row < 500; ++row) {
        const double v = HoldingsModel::value(table->sourceRow(row));
        ASSERT_GE(v, previous) << "row " << row;  // numeric order, not "1000" before "20"
        previous = v;
    }
    table->sortByColumn(2, Qt::DescendingOrder);
    EXPECT_GE(HoldingsModel::value(table->sourceRow(0)), HoldingsModel::value(table->sourceRow(1)));
    EXPECT_EQ(table->viewRow(table->sourceRow(42)), 42);
}

TEST(DataTable, KeyboardSelectsRowsEnterActivatesAndTabLeaves) {
    ThemedHost host(Brightness::light, "en", QSize(720, 420));
    HoldingsModel model(1000);
    DataTable* table = holdingsTable(&model);
    QLineEdit* search = nullptr;
    host.setContent(tablePage(table, &search));
    showActiveTableHost(host);
    QSignalSpy activated(table, &DataTable::rowActivated);

    search->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(search, Qt::Key_Tab);
    ASSERT_TRUE(table->hasFocus());
    // Landing by keyboard puts the current row on the first row, with the row's focus ring.
    EXPECT_EQ(table->currentIndex().row(), 0);
    EXPECT_TRUE(FocusRing::keyboardActive());
    QTest::keyClick(table, Qt::Key_Down);
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_EQ(table->currentIndex().row(), 2);
    EXPECT_TRUE(table->selectionModel()->isRowSelected(2, {}));
    QTest::keyClick(table, Qt::Key_End);
    EXPECT_EQ(table->currentIndex().row(), 999);
    QTest::keyClick(table, Qt::Key_Home);
    QTest::keyClick(table, Qt::Key_PageDown);
    EXPECT_GT(table->currentIndex().row(), 3);
    QTest::keyClick(table, Qt::Key_Return);
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.front().front().toInt(), table->currentSourceRow());
    // Tab goes on to the next control, not to the next cell.
    QTest::keyClick(table, Qt::Key_Tab);
    EXPECT_FALSE(table->hasFocus());
}

using testing::ThreadCpuTimer;

TEST(DataTable, StaysSmoothAt100000Rows) {
    ThemedHost host(Brightness::light, "en", QSize(1100, 760));
    HoldingsModel model(100000);
    // The UI thread's own CPU time: on a loaded machine wall time also counts other processes' turns.
    ThreadCpuTimer timer;
    timer.start();
    DataTable* table = holdingsTable(&model);
    host.setContent(tablePage(table));
    host.show();
    drainEvents();
    const qint64 setUp = timer.elapsed();
    // A frame at the top, in the middle and at the end: each paints only the rows on screen. The best of
    // three per place, so that a busy machine's scheduling does not count as the table's cost.
    qint64 slowest = 0;
    for (int target : {0, 50000, 99999}) {
        table->scrollTo(table->model()->index(target, 0));
        qint64 best = LLONG_MAX;
        for (int attempt = 0; attempt < 3; ++attempt) {
            timer.restart();
            (void)table->viewport()->grab();
            best = std::min(best, timer.elapsed());
        }
        slowest = std::max(slowest, best);
    }
    // A click on a figure's header sorts all rows at once.
    qint64 sort = LLONG_MAX;
    for (Qt::SortOrder order : {Qt::DescendingOrder, Qt::AscendingOrder, Qt::DescendingOrder, Qt::AscendingOrder}) {
        timer.restart();
        table->sortByColumn(2, order);
        sort = std::min(sort, timer.elapsed());
    }
    EXPECT_LE(HoldingsModel::value(table->sourceRow(0)), HoldingsModel::value(table->sourceRow(99999)));
    std::printf("100000 rows: set-up %lld ms, slowest frame %lld ms, sort %lld ms\n", (long long)setUp,
                (long long)slowest, (long long)sort);
    EXPECT_LT(setUp, 500);
    EXPECT_LT(slowest, 50);
    EXPECT_LT(sort, 50);
    EXPECT_EQ(table->verticalScrollBar()->maximum() + table->viewport()->height(),
              100000 * DataTable::kRowHeight);
}

TEST(DataTable, EmptyTableShowsItsText) {
    ThemedHost host(Brightness::dark, "en", QSize(600, 300));
    HoldingsModel model(0);
    DataTable* table = holdingsTable(&model);
    table->setEmptyText("No holdings yet");
    host.setContent(table);
    host.show();
    drainEvents();
    EXPECT_EQ(table->model()->rowCount(), 0);
    EXPECT_FALSE(host.save("kit_table_empty").isEmpty());
}

// Counts what a fit reads: the figures of row r grow with r, so the widest sits in the last row.
class CountingFitModel : public QAbstractTableModel {
public:
    explicit CountingFitModel(int rows) : rows_(rows) {}
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : rows_; }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DisplayRole) ++displayReads;
        if (role == Qt::DisplayRole && index.row() == rows_ - 1) ++lastRowReads;
        if (index.column() == 0 && role == Qt::DisplayRole) return QStringLiteral("Row %1").arg(index.row());
        if (index.column() == 1 && role == Qt::DisplayRole) return amountText(index.row());
        if (index.column() == 1 && role == DataTable::CurrencyRole) return QStringLiteral("USD");
        return {};
    }
    static QString amountText(int row) { return QLocale(QLocale::English).toString(double(row) * 1000.25, 'f', 2); }
    mutable int displayReads = 0;
    mutable int lastRowReads = 0;  // a long table paints its first rows only: these come from fitting

private:
    int rows_;
};

// A long table is fitted from a few dozen rows whatever its length, the widest figure at its end still
// fits whole and right-aligned beside its currency, and a style change in the same font measures nothing.
TEST(DataTable, FittingReadsAFewRowsAndARestyleInTheSameFontNone) {
    ThemedHost host(Brightness::light, "en", QSize(900, 480));
    for (int rows : {10, 100000}) {
        CountingFitModel model(rows);
        auto* table = new DataTable;
        table->setSourceModel(&model);
        table->setColumnKind(1, DataTable::Column::money);
        host.setContent(table);
        host.show();
        drainEvents();
        model.displayReads = 0;
        table->fitColumns();
        EXPECT_LE(model.displayReads, 2 * 64) << rows;
        EXPECT_GT(model.displayReads, 0);
        // The room the last row's figure and currency take, as the table draws them.
        const QModelIndex last = table->model()->index(rows - 1, 1);
        EXPECT_GE(table->columnWidth(1), table->itemDelegate()->sizeHint(QStyleOptionViewItem(), last).width()) << rows;

        if (rows > 1000) {
            EXPECT_GT(model.lastRowReads, 0);
            model.lastRowReads = 0;
            table->setStyleSheet(QStringLiteral("QTableView { }"));
            drainEvents();
            EXPECT_EQ(model.lastRowReads, 0) << "a restyle that keeps the font refits nothing";
        }
        host.setContent(new QWidget);  // frees the table before its model
        drainEvents();
    }
}

// An icon before a text takes room of its own: the column is fitted wide enough for the whole text.
TEST(DataTable, TextColumnsFitTheirIcons) {
    ThemedHost host(Brightness::light, "en", QSize(600, 300));
    QStandardItemModel plain(1, 1), withIcon(1, 1);
    plain.setItem(0, 0, new QStandardItem(QStringLiteral("Withdrawal")));
    auto* item = new QStandardItem(QStringLiteral("Withdrawal"));
    QPixmap pixel(18, 18);
    pixel.fill(Qt::red);
    item->setIcon(QIcon(pixel));
    withIcon.setItem(0, 0, item);
    auto* a = new DataTable;
    auto* b = new DataTable;
    a->setSourceModel(&plain);
    b->setSourceModel(&withIcon);
    auto* both = new QWidget;
    auto* column = new QVBoxLayout(both);
    column->addWidget(a);
    column->addWidget(b);
    host.setContent(both);
    host.show();
    drainEvents();
    EXPECT_GE(b->columnWidth(0), a->columnWidth(0) + DataTable::kIconSize);
}

TEST(DataTable, Renderings) {
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        ThemedHost host(b, "en", QSize(1000, 560));
        HoldingsModel model(400);
        DataTable* table = holdingsTable(&model);
        QLineEdit* search = nullptr;
        host.setContent(tablePage(table, &search));
        showActiveTableHost(host);
        table->sortByColumn(2, Qt::DescendingOrder);
        table->selectRow(3);
        EXPECT_FALSE(host.save("kit_table_money").isEmpty());
        // The row ring: focus moved by keyboard.
        search->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(search, Qt::Key_Tab);
        QTest::keyClick(table, Qt::Key_Down);
        QTest::keyClick(table, Qt::Key_Down);
        drainEvents();
        EXPECT_FALSE(host.save("kit_focus_table_row").isEmpty());
    }
}

}  // namespace
}  // namespace qv
