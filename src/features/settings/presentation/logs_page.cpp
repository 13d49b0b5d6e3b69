/*
 * Shows the in-memory log history as a searchable list and shares the current log file. Entries go
 * from the history into a list model, through a filter on level and text, and into the view; an
 * empty result switches the stack to a message. The list is a snapshot: it changes on refresh(),
 * which build() and the refresh button call, not when new entries are logged. Sharing does not use
 * this list; it sends the file of the live pipeline over the share channel.
 */
#include "features/settings/presentation/logs_page.h"

#include "core/localization/l10n_ext.h"
#include "core/async/continue_on.h"
#include "core/logging/log_history.h"
#include "core/logging/log_pipeline.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/state_message.h"
#include "core/widgets/theme.h"
#include "l10n/generated/app_localizations.h"
#include "platform/channels/channel_names.h"
#include "platform/channels/channel_registry.h"
#include "platform/services/app_service_providers.h"

#include <QAbstractListModel>
#include <QButtonGroup>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <QPointer>

#include <algorithm>
#include <filesystem>

namespace qv {

// The history entries, newest first, one line each.
class LogHistoryModel : public QAbstractListModel {
public:
    // A role of its own for the level, so that the filter can compare numbers instead of parsing
    // the shown line.
    static constexpr int kLevelRole = Qt::UserRole + 1;

    // Replaces all entries at once. The reversal expects them oldest first. Everything that data()
    // depends on changes between the begin and end of the reset, so the view never reads a
    // half-changed list; a reset also drops the view's selection.
    void setEntries(std::vector<HistoryEntry> entries, Brightness brightness) {
        beginResetModel();
        entries_ = std::move(entries);
        std::reverse(entries_.begin(), entries_.end());
        brightness_ = brightness;
        endResetModel();
    }
    // A valid parent has no children, as Qt requires of a flat list model.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(entries_.size()); }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= int(entries_.size())) return {};
        const HistoryEntry& e = entries_[std::size_t(index.row())];
        switch (role) {
        case Qt::DisplayRole: {
            // Cuts the time of day out of the ISO text: "2024-01-02T10:20:30.123Z" gives
            // "10:20:30.123". Titles are padded to six characters so that messages line up; a
            // longer title is kept whole. An error goes on a line of its own.
            QString line = QString::fromStdString(e.time.toIso8601String()).mid(11, 12) + QStringLiteral("  ") +
                           QString::fromStdString(e.title).leftJustified(6) + QStringLiteral("  ") +
                           QString::fromStdString(e.message);
            if (e.error) line += QStringLiteral("\n") + QString::fromStdString(*e.error);
            return line;
        }
        case Qt::ToolTipRole:
            return QString::fromStdString(e.message);
        case Qt::ForegroundRole: {
            // Levels below warning return no colour, so the view uses its normal text colour for
            // them.
            if (e.level < HistoryLevel::warning) return {};
            const QColor pen = QColor::fromRgb(e.pen.rgb);
            // Shifts the entry's colour away from the background: lighter on a dark theme, darker
            // on a light one.
            return brightness_ == Brightness::dark ? pen.lighter(130) : pen.darker(115);
        }
        case kLevelRole:
            return int(e.level);
        }
        return {};
    }

private:
    std::vector<HistoryEntry> entries_;
    Brightness brightness_ = Brightness::light;
};

// Keeps entries at or above a level whose line holds the searched text (any case).
class LogFilterModel : public QSortFilterProxyModel {
public:
    // The base class does not know about this extra condition, so the filter has to be invalidated
    // for the rows to be tested again.
    void setMinimumLevel(int level) {
        minimum_ = level;
        invalidateFilter();
    }

protected:
    // A row needs to pass both tests. The base class matches the search text against the display
    // line, so time, title and error text can be found as well as the message.
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        const QModelIndex i = sourceModel()->index(row, 0, parent);
        if (i.data(LogHistoryModel::kLevelRole).toInt() < minimum_) return false;
        return QSortFilterProxyModel::filterAcceptsRow(row, parent);
    }

private:
    int minimum_ = 0;
};

namespace {

// The filter chips: every level, or the warning levels and above, or the errors alone.
struct LevelFilter {
    int minimum;
};
// The position in this array is also the chip's button id and the index that build() uses for the
// chip texts, so the three have to change together.
constexpr LevelFilter kFilters[] = {{int(HistoryLevel::verbose)}, {int(HistoryLevel::warning)}, {int(HistoryLevel::error)}};

}  // namespace

// Builds the widgets and connects them once, without texts or entries; build() adds both.
LogsPage::LogsPage(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("LogsPage");
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(spacing::xl, spacing::sm, spacing::xl, spacing::lg);
    column->setSpacing(spacing::md);

    auto* bar = new QHBoxLayout;
    bar->setSpacing(spacing::sm);
    search_ = new QLineEdit;
    search_->setObjectName("logsSearch");
    search_->setClearButtonEnabled(true);
    search_->setMaximumWidth(360);
    bar->addWidget(search_, 1);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    for (std::size_t i = 0; i < std::size(kFilters); ++i) {
        auto* chip = new Chip(QString());
        chip->setCheckable(true);
        chip->setObjectName(QStringLiteral("logsLevelChip"));
        // Only marks the first chip. The level handler listens to idClicked, which is sent for
        // user clicks and not for this call.
        chip->setChecked(i == 0);
        group->addButton(chip, int(i));
        levelChips_.push_back(chip);
        bar->addWidget(chip);
    }
    bar->addStretch(1);
    QPushButton* reload = createButton(QString(), ButtonVariant::icon, QStringLiteral("refresh"));
    reload->setObjectName("logsRefresh");
    bar->addWidget(reload);
    QPushButton* share = createButton(QString(), ButtonVariant::icon, QStringLiteral("share"));
    share->setObjectName("logsShare");
    bar->addWidget(share);
    column->addLayout(bar);

    model_ = new LogHistoryModel;
    // The model class has no constructor that takes a parent, so the page takes ownership here;
    // the filter below is handled the same way.
    model_->setParent(this);
    filter_ = new LogFilterModel;
    filter_->setParent(this);
    filter_->setSourceModel(model_);
    filter_->setFilterCaseSensitivity(Qt::CaseInsensitive);
    list_ = new QListView;
    list_->setObjectName("logsList");
    list_->setModel(filter_);
    // Row heights differ, since long messages wrap and errors add a line, so the view must not
    // reuse one row's height for all.
    list_->setUniformItemSizes(false);
    list_->setWordWrap(true);
    list_->setAlternatingRowColors(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A fixed-width font is what makes the padded titles line up in columns.
    list_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    list_->setSpacing(2);
    list_->setStyleSheet(QStringLiteral("QListView { padding: 8px; } QListView::item { padding: 4px 8px; }"));
    empty_ = new StateMessage(QStringLiteral("article"), QString());
    empty_->setObjectName("logsEmpty");
    stack_ = new QStackedWidget;
    stack_->addWidget(list_);
    stack_->addWidget(empty_);
    column->addWidget(stack_, 1);

    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The text is matched literally, so ".*" finds just those two characters. Blank input
        // becomes empty after trimming and matches each line.
        filter_->setFilterFixedString(text.trimmed());
        updateState();
    });
    connect(group, &QButtonGroup::idClicked, this, [this](int id) {
        filter_->setMinimumLevel(kFilters[std::size_t(id)].minimum);
        updateState();
    });
    connect(reload, &QPushButton::clicked, this, &LogsPage::refresh);
    connect(share, &QPushButton::clicked, this, &LogsPage::shareLogFile);

    appPage_ = AppPage::fill(this, QString(), body, {}, nullptr);
}

// Sets the texts and then reloads the entries, because the model keeps a copy of the theme
// brightness that would otherwise be out of date.
void LogsPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.logsTitle());
    search_->setPlaceholderText(l10n.commonSearch());
    levelChips_[0]->setText(l10n.commonAll());
    levelChips_[1]->setText(l10n.settingsLogLevelWarning());
    levelChips_[2]->setText(l10n.settingsLogLevelError());
    if (auto* reload = findChild<QPushButton*>("logsRefresh")) reload->setToolTip(l10n.commonRetry());
    if (auto* share = findChild<QPushButton*>("logsShare")) share->setToolTip(l10n.logsShare());
    static_cast<StateMessage*>(empty_)->setTitle(l10n.commonEmptyTitle());
    refresh();
}

void LogsPage::refresh() {
    std::shared_ptr<LogHistory> history;
    try {
        // If reading the provider throws, the pointer stays null and the page shows the empty
        // message.
        history = read(logHistoryProvider);
    } catch (...) {
    }
    model_->setEntries(history ? history->entries() : std::vector<HistoryEntry>{}, Theme::of(this).brightness);
    updateState();
}

void LogsPage::shareLogFile() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const std::shared_ptr<LogPipeline> pipeline = LogPipeline::current();
    const std::optional<std::string> file = pipeline ? pipeline->currentFile() : std::nullopt;
    // Writes out what is still buffered before the file is checked and handed over, so the latest
    // entries are in it.
    if (pipeline) pipeline->flush();
    std::error_code error;
    // With the error_code argument a missing or unreadable path gives false instead of an
    // exception, so it ends in the "no file" message.
    if (!file || !std::filesystem::is_regular_file(*file, error)) {
        AppSnackbar::show(this, l10n.logsShareNoFile(), true);
        return;
    }
    // Sharing can fail in two ways: the call itself throws, caught right here, or the returned
    // future carries the failure, which the callback below handles. Both show the same message.
    QFuture<nlohmann::json> answer;
    try {
        answer = read(channelRegistryProvider)
                     ->call(channels::kShare, "shareFiles", {{"paths", nlohmann::json::array({*file})}, {"path", *file}});
    } catch (const std::exception&) {
        AppSnackbar::show(this, l10n.logsShareFailed(), true);
        return;
    }
    QPointer<LogsPage> self(this);
    whenFinished(answer, this, [self](const QFuture<nlohmann::json>& done) {
        if (!self) return;
        bool shared = false;
        try {
            const nlohmann::json result = done.result();
            // Only an object whose status is "success" counts. A missing status reads as an empty
            // string, and a stored exception or a status that is not text throws into the catch,
            // so these all show the failure message. Success shows nothing.
            shared = result.is_object() && result.value("status", std::string()) == "success";
        } catch (...) {
            // A channel without a handler, or one that failed: said below.
        }
        if (!shared) AppSnackbar::show(self, l10nOrEnglish(self).logsShareFailed(), true);
    });
}

// Counts the rows left after filtering, not all entries of the history.
int LogsPage::shownCount() const {
    return filter_->rowCount();
}

// Has to be called after each change of the entries, the search text or the level, as nothing else
// switches between the list and the empty message.
void LogsPage::updateState() {
    stack_->setCurrentWidget(filter_->rowCount() > 0 ? static_cast<QWidget*>(list_) : empty_);
}

}  // namespace qv
