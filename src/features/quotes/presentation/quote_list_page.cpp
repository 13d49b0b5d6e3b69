#include "features/quotes/presentation/quote_list_page.h"

#include "core/async/continue_on.h"
#include "core/database/daos/quote_dao.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/state_message.h"
#include "core/widgets/theme.h"
#include "features/assets/data/asset_providers.h"
#include "features/assets/data/asset_repository.h"
#include "features/quotes/data/quote_list_providers.h"
#include "l10n/generated/app_localizations.h"
#include "platform/database/database_providers.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QFormLayout>
#include <QFutureInterface>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv {
namespace {

QString listText(const std::string& s) {
    return QString::fromStdString(s);
}

const AssetRecord* findAsset(const std::vector<AssetRecord>& assets, const std::string& id) {
    for (const auto& a : assets)
        if (a.id == id) return &a;
    return nullptr;
}

QString assetLabel(const AssetRecord& a) {
    return listText(a.symbol) + QStringLiteral(" · ") + listText(a.name);
}

QLabel* textLabel(const QString& text, TextStyle style, TextColor color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    setTextStyle(label, style);
    setTextColor(label, color);
    return label;
}

QDate calendarDate(const DateTime& day) {
    return QDate(int(day.year()), int(day.month()), int(day.day()));
}

// A dense, clickable list row: title, subtitle and an optional chip at the end.
class QuoteRow : public QWidget {
public:
    QuoteRow(const QString& title, const QString& subtitle, const QString& chip, std::function<void()> onTap,
             QWidget* parent)
        : QWidget(parent), onTap_(std::move(onTap)) {
        setObjectName("quoteRow");
        setAttribute(Qt::WA_StyledBackground);
        if (onTap_) setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(spacing::lg, spacing::sm, spacing::lg, spacing::sm);
        row->setSpacing(spacing::md);
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        title_ = textLabel(title, TextStyle::bodyLarge, TextColor::onSurface, this);
        title_->setObjectName("quoteRowTitle");
        subtitle_ = textLabel(subtitle, TextStyle::bodySmall, TextColor::onSurfaceVariant, this);
        subtitle_->setObjectName("quoteRowSubtitle");
        text->addWidget(title_);
        text->addWidget(subtitle_);
        row->addLayout(text, 1);
        if (!chip.isEmpty()) {
            auto* c = textLabel(chip, TextStyle::labelMedium, TextColor::primary, this);
            c->setObjectName("quoteAdjustedChip");
            const QColor outline = Theme::of(this).colors.outlineVariant;
            c->setStyleSheet(
                QStringLiteral("border: 1px solid %1; border-radius: 8px; padding: 2px 8px;").arg(outline.name()));
            row->addWidget(c, 0, Qt::AlignVCenter);
        }
    }
    QString title() const { return title_->text(); }
    QString subtitle() const { return subtitle_->text(); }
    bool tappable() const { return bool(onTap_); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
    }

private:
    std::function<void()> onTap_;
    QLabel* title_;
    QLabel* subtitle_;
};

QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    setKitRole(line, "divider");
    return line;
}

// The add or edit form; its result is true once a quote was saved or deleted.
class QuoteEditDialog : public QWidget {
public:
    QuoteEditDialog(ProviderContainer& container, std::vector<AssetRecord> assets, std::optional<QuoteRecord> quote,
                    const std::optional<std::string>& preselect)
        : container_(&container), assets_(std::move(assets)), quote_(std::move(quote)) {
        setObjectName("QuoteEditDialog");
        const AppLocalizations& l10n = l10nOrEnglish(nullptr);
        // The values the form starts from.
        if (quote_)
            assetId_ = quote_->assetId;
        else if (preselect)
            assetId_ = *preselect;
        else
            assetId_ = assets_.front().id;
        day_ = quote_ ? quote_->day : systemClock().now().toLocal();
        const AssetRecord* asset = findAsset(assets_, assetId_);
        if (!asset) asset = &assets_.front();

        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
        column->setSpacing(spacing::md);
        title_ = AppDialog::titleLabel(quote_ ? l10n.quoteEdit() : l10n.quoteAdd(), this);
        column->addWidget(title_);

        column->addWidget(textLabel(l10n.quoteAsset(), TextStyle::labelMedium, TextColor::onSurfaceVariant, this));
        assetBox_ = new QComboBox(this);
        assetBox_->setObjectName("quoteAsset");
        for (const auto& a : assets_) assetBox_->addItem(assetLabel(a), listText(a.id));
        int selected = assetBox_->findData(listText(assetId_));
        if (selected < 0) {
            // An id that is not offered still shows, so what will be saved is visible.
            assetBox_->addItem(listText(assetId_), listText(assetId_));
            selected = assetBox_->count() - 1;
        }
        assetBox_->setCurrentIndex(selected);
        assetBox_->setEnabled(!quote_);
        column->addWidget(assetBox_);

        dayButton_ = createButton({}, ButtonVariant::outlined, QStringLiteral("calendar_today"), this);
        dayButton_->setObjectName("quoteDay");
        column->addWidget(dayButton_);
        showDay();

        column->addWidget(textLabel(l10n.quoteClose(), TextStyle::labelMedium, TextColor::onSurfaceVariant, this));
        close_ = new QLineEdit(quote_ ? listText(plainDecimal(quote_->close)) : QString(), this);
        close_->setObjectName("quoteClose");
        close_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        close_->setPlaceholderText(l10n.quoteClose());
        column->addWidget(close_);

        auto* pair = new QGridLayout;
        pair->setHorizontalSpacing(spacing::md);
        pair->setVerticalSpacing(spacing::xs);
        pair->addWidget(textLabel(l10n.commonCurrency(), TextStyle::labelMedium, TextColor::onSurfaceVariant, this), 0,
                        0);
        pair->addWidget(textLabel(l10n.quoteSource(), TextStyle::labelMedium, TextColor::onSurfaceVariant, this), 0, 1);
        currency_ = new QLineEdit(listText(quote_ ? quote_->currency : asset->quoteCurrency), this);
        currency_->setObjectName("quoteCurrency");
        currency_->setInputMethodHints(Qt::ImhUppercaseOnly);
        source_ = new QLineEdit(listText(quote_ ? quote_->source : std::string("manual")), this);
        source_->setObjectName("quoteSource");
        pair->addWidget(currency_, 1, 0);
        pair->addWidget(source_, 1, 1);
        column->addLayout(pair);

        auto* actions = new QHBoxLayout;
        actions->setSpacing(spacing::sm);
        if (quote_) {
            delete_ = createButton(l10n.commonDelete(), ButtonVariant::destructive, {}, this);
            delete_->setObjectName("quoteDelete");
            actions->addWidget(delete_);
            connect(delete_, &QPushButton::clicked, this, [this] { remove(); });
        }
        actions->addStretch(1);
        cancel_ = createButton(l10n.commonCancel(), ButtonVariant::text, {}, this);
        cancel_->setObjectName("quoteCancel");
        save_ = createButton(l10n.commonSave(), ButtonVariant::filled, {}, this);
        save_->setObjectName("quoteSave");
        actions->addWidget(cancel_);
        actions->addWidget(save_);
        column->addSpacing(spacing::sm);
        column->addLayout(actions);

        connect(assetBox_, &QComboBox::activated, this, [this](int index) {
            assetId_ = assetBox_->itemData(index).toString().toStdString();
            if (const AssetRecord* a = findAsset(assets_, assetId_)) currency_->setText(listText(a->quoteCurrency));
        });
        connect(dayButton_, &QPushButton::clicked, this, [this] { pickDay(); });
        connect(cancel_, &QPushButton::clicked, this, [this] {
            if (auto* d = AppDialog::of(this)) d->done(false);
        });
        connect(save_, &QPushButton::clicked, this, [this] { save(); });
    }

private:
    void showDay() { dayButton_->setText(QLocale().toString(calendarDate(day_), QStringLiteral("MMM d, yyyy"))); }

    void pickDay() {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
        auto* calendar = new QCalendarWidget(content);
        calendar->setObjectName("quoteDayPicker");
        calendar->setDateRange(QDate(1900, 1, 1), QDate(2100, 1, 1));
        calendar->setSelectedDate(calendarDate(day_));
        calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
        column->addWidget(calendar);
        AppDialog* picker = AppDialog::show(this, content, {.barrierDismissible = true, .maxWidth = 360});
        QPointer<QuoteEditDialog> self(this);
        QPointer<AppDialog> guard(picker);
        connect(calendar, &QCalendarWidget::activated, picker, [guard](QDate date) {
            if (guard) guard->done(date);
        });
        connect(calendar, &QCalendarWidget::clicked, picker, [guard](QDate date) {
            if (guard) guard->done(date);
        });
        connect(picker, &AppDialog::closed, this, [self](const QVariant& result) {
            if (!self || !result.isValid()) return;
            self->setDay(result.toDate());
        });
    }

public:
    void setDay(const QDate& date) {
        day_ = DateTime::local(date.year(), date.month(), date.day());
        dayPicked_ = true;
        showDay();
    }

private:
    void setSaving(bool saving) {
        for (QPushButton* b : {delete_, cancel_, save_})
            if (b) b->setEnabled(!saving);
    }

    void save() {
        const AppLocalizations& l10n = l10nOrEnglish(this);
        const auto close = tryParseDecimal(close_->text().toStdString());
        const std::string currency = currency_->text().trimmed().toUpper().toStdString();
        std::string source = source_->text().trimmed().toStdString();
        if (source.empty()) source = "manual";
        if (!close || !(*close > Decimal(0)) || currency.empty()) {
            AppSnackbar::show(this, l10n.commonInvalidNumber(), true);
            return;
        }
        setSaving(true);
        // An edited quote keeps its stored day unless another date was picked.
        const bool keepDay = quote_ && !dayPicked_;
        const DateTime day = keepDay ? quote_->day : DateTime::local(day_.year(), day_.month(), day_.day());
        ManualQuoteInput input{assetId_, *close, quote_ ? std::optional(quote_->createdAt) : std::nullopt,
                               currency, day,    quote_ ? std::optional(quote_->id) : std::nullopt,
                               source,   keepDay};
        QPointer<QuoteEditDialog> self(this);
        QFuture<std::optional<std::string>> rowId;
        try {
            if (quote_) {
                rowId = readyFuture(std::optional<std::string>(quote_->id));
            } else {
                auto database = container_->read(appDatabaseProvider);
                rowId = database->run([database, assetId = assetId_, day, source](db::Executor& ex) {
                    const auto row = db::QuoteDao(*database).findByAssetDaySource(ex, assetId, day, source, true);
                    return row ? std::optional<std::string>(row->id) : std::nullopt;
                });
            }
        } catch (...) {
            failed(std::current_exception());
            return;
        }
        auto saved = continueOn(rowId, this, [self, input](const std::optional<std::string>& id) mutable {
            input.id = id;
            return self->container_->read(assetRepositoryProvider)->saveManualQuote(input);
        });
        closeDialogWhenDone(saved, this, [this](const std::exception_ptr& error) { failed(error); });
    }

    void failed(const std::exception_ptr& error) {
        AppSnackbar::show(this, failureText(error), true);
        setSaving(false);
    }

    void remove() {
        QPointer<QuoteEditDialog> self(this);
        setSaving(true);
        auto deleted = container_->read(assetRepositoryProvider)->deleteManualQuote(quote_->id);
        whenFinished(deleted, this, [self](const QFuture<void>& done) {
            if (!self) return;
            try {
                QFuture<void> copy = done;
                copy.waitForFinished();
            } catch (...) {
                // The dialog stays open with the quote, as a failed save does.
                return self->failed(std::current_exception());
            }
            if (auto* d = AppDialog::of(self.data())) d->done(true);
        });
    }

    QPointer<ProviderContainer> container_;
    std::vector<AssetRecord> assets_;
    std::optional<QuoteRecord> quote_;
    std::string assetId_;
    DateTime day_;
    bool dayPicked_ = false;
    QLabel* title_ = nullptr;
    QComboBox* assetBox_ = nullptr;
    QPushButton* dayButton_ = nullptr;
    QLineEdit* close_ = nullptr;
    QLineEdit* currency_ = nullptr;
    QLineEdit* source_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* save_ = nullptr;
};

}  // namespace

QFuture<bool> showQuoteEditDialog(QWidget* context, const std::vector<AssetRecord>& assets,
                                  const std::optional<QuoteRecord>& quote, const std::optional<std::string>& assetId) {
    ProviderContainer* container = ProviderScope::of(context);
    if (assets.empty() || !container) return readyFuture(false);
    auto* content = new QuoteEditDialog(*container, assets, quote, assetId);
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 460});
    QFutureInterface<bool> answer;
    answer.reportStarted();
    auto future = answer.future();
    QObject::connect(dialog, &AppDialog::closed, [answer](const QVariant& result) mutable {
        answer.reportResult(result.isValid() && result.toBool());
        answer.reportFinished();
    });
    return future;
}

QuoteListPage::QuoteListPage(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("QuoteListPage");
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    view_ = new AsyncValueView<std::vector<QuoteRecord>>(
        [this](const std::vector<QuoteRecord>& rows, QWidget*) { return buildRows(rows); }, body);
    view_->setObjectName("quoteListView");
    view_->setIsEmpty([](const std::vector<QuoteRecord>& rows) { return rows.empty(); });
    view_->setOnRetry([this] { invalidateCurrent(); });
    column->addWidget(view_, 1);

    auto* pager = new QWidget(body);
    pager->setObjectName("quotePager");
    auto* pagerRow = new QHBoxLayout(pager);
    pagerRow->setContentsMargins(spacing::lg, spacing::sm, spacing::lg, spacing::lg);
    pagerRow->setSpacing(spacing::md);
    previous_ = createIconButton(QStringLiteral("chevron_left"), {}, pager);
    previous_->setObjectName("quotePreviousPage");
    next_ = createIconButton(QStringLiteral("chevron_right"), {}, pager);
    next_->setObjectName("quoteNextPage");
    pageLabel_ = textLabel({}, TextStyle::labelLarge, TextColor::onSurface, pager);
    pageLabel_->setObjectName("quotePageLabel");
    pagerRow->addStretch(1);
    pagerRow->addWidget(previous_);
    pagerRow->addWidget(pageLabel_);
    pagerRow->addWidget(next_);
    pagerRow->addStretch(1);
    column->addWidget(pager);
    connect(previous_, &QToolButton::clicked, this, [this] {
        if (page_ > 0) setPage(page_ - 1);
    });
    connect(next_, &QToolButton::clicked, this, [this] { setPage(page_ + 1); });

    auto* refresh = createIconButton(QStringLiteral("refresh"), l10n.healthRefresh());
    refresh->setObjectName("quoteRefresh");
    connect(refresh, &QToolButton::clicked, this, [this] { invalidateCurrent(); });
    auto* fab = new QPushButton;
    fab->setObjectName("quoteAddButton");
    setKitRole(fab, "fab");
    fab->setIcon(material_icons::icon(QStringLiteral("add"), Theme::of(this).colors.onPrimaryContainer));
    fab->setIconSize(QSize(24, 24));
    fab->setCursor(Qt::PointingHandCursor);
    connect(fab, &QPushButton::clicked, this, [this] { addQuote(); });

    appPage_ = new AppPage(l10n.quoteListTitle(), body, {refresh}, fab, this);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(appPage_);
}

void QuoteListPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.quoteListTitle());
    view_->setEmpty(l10n.quoteListEmpty(), {}, QStringLiteral("price_change"));
    // Without a database (or while the assets load) the page shows the failure and offers no assets.
    assets_.clear();
    try {
        const auto assets = watch(assetsProvider);
        if (assets.valueOrNull()) assets_ = *assets.valueOrNull();
    } catch (...) {
    }
    try {
        view_->setValue(watch(quotePageProvider(page_)));
    } catch (...) {
        view_->setValue(AsyncValue<std::vector<QuoteRecord>>::error(std::current_exception()));
    }
    previous_->setEnabled(page_ > 0);
    pageLabel_->setText(l10n.quotePageLabel(page_ + 1));
}

void QuoteListPage::setPage(int page) {
    page_ = page;
    build();
}

void QuoteListPage::invalidateCurrent() {
    container().invalidate(quotePageProvider(page_));
}

QWidget* QuoteListPage::buildRows(const std::vector<QuoteRecord>& rows) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    auto* scroll = new QScrollArea;
    scroll->setObjectName("quoteRows");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget;
    setKitRole(list, "page");
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, spacing::sm);
    column->setSpacing(0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QuoteRecord& q = rows[i];
        const AssetRecord* asset = findAsset(assets_, q.assetId);
        const QString title = asset ? assetLabel(*asset) : listText(q.assetId);
        const QString subtitle = listText(q.day.dayKey()) + QStringLiteral(" · ") + listText(plainDecimal(q.close)) +
                                 QStringLiteral(" ") + listText(q.currency) + QStringLiteral(" · ") +
                                 listText(q.source);
        std::function<void()> onTap;
        if (asset) onTap = [this, q] { openQuote(q); };
        if (i > 0) column->addWidget(divider(list));
        column->addWidget(
            new QuoteRow(title, subtitle, q.isAdjusted ? l10n.quoteAdjusted() : QString(), std::move(onTap), list));
    }
    column->addStretch(1);
    scroll->setWidget(list);
    return scroll;
}

void QuoteListPage::openQuote(const QuoteRecord& quote) {
    QPointer<QuoteListPage> self(this);
    whenFinished(showQuoteEditDialog(this, assets_, quote, quote.assetId), this, [self](QFuture<bool> done) {
        if (self && done.result()) self->invalidateCurrent();
    });
}

void QuoteListPage::addQuote() {
    QPointer<QuoteListPage> self(this);
    whenFinished(showQuoteEditDialog(this, assets_), this, [self](QFuture<bool> done) {
        if (self && done.result()) self->invalidateCurrent();
    });
}

}  // namespace qv
