/*
 * Builds the form that adds, edits or deletes one manual quote and shows it in a dialog. The entry
 * point at the end finds the provider container and opens the form; saving then checks the input,
 * looks for a row to reuse, and passes the quote to the asset repository. Database work is
 * asynchronous: the buttons stay disabled while it is pending, a success closes the dialog with
 * true, and a failure shows a message and enables them again. A stored quote decides the mode
 * throughout: without one the form adds.
 */
#include "portfolio/presentation/quote_edit_dialog.h"

#include "core/async/continue_on.h"
#include "core/database/daos/quote_dao.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/forms/date_tile.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/plain_text_label.h"
#include "core/widgets/state_message.h"
#include "core/widgets/theme.h"
#include "l10n/generated/app_localizations.h"
#include "platform/database/database_providers.h"
#include "portfolio/ledger/asset_providers.h"
#include "portfolio/ledger/asset_repository.h"
#include "portfolio/presentation/quote_edit_dialog.h"

#include <QComboBox>
#include <QFormLayout>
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

// Reads the text as UTF-8, which is what QString::fromStdString expects.
QString listText(const std::string& s) {
    return QString::fromStdString(s);
}

// Takes the year, month and day as the value holds them, with no time zone conversion, and drops
// the time of day.
QDate calendarDate(const DateTime& day) {
    return QDate(int(day.year()), int(day.month()), int(day.day()));
}

// The add or edit form; its result is true once a quote was saved or deleted.
class QuoteEditDialog : public QWidget {
public:
    // The asset list must not be empty, because both the starting id and the fallback asset read
    // its first entry. The starting asset is the quote's own, else the preselected one, else the
    // first in the list.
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
        // For a new quote this is the present moment in local time; save() later reduces it to its
        // date.
        day_ = quote_ ? quote_->day : systemClock().now().toLocal();
        const AssetRecord* asset = quoteAssetById(assets_, assetId_);
        // The starting id may match no asset. The first asset then only lends its quote currency
        // as a default, and assetId_ keeps the unknown id.
        if (!asset) asset = &assets_.front();

        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
        column->setSpacing(spacing::md);
        title_ = AppDialog::titleLabel(quote_ ? l10n.quoteEdit() : l10n.quoteAdd(), this);
        column->addWidget(title_);

        column->addWidget(plainTextLabel(l10n.quoteAsset(), TextStyle::labelMedium, TextColor::onSurfaceVariant, this));
        assetBox_ = new QComboBox(this);
        assetBox_->setObjectName("quoteAsset");
        for (const auto& a : assets_) assetBox_->addItem(quoteAssetLabel(a), listText(a.id));
        int selected = assetBox_->findData(listText(assetId_));
        if (selected < 0) {
            // An id that is not offered still shows, so what will be saved is visible.
            assetBox_->addItem(listText(assetId_), listText(assetId_));
            selected = assetBox_->count() - 1;
        }
        assetBox_->setCurrentIndex(selected);
        // The asset of a stored quote is fixed; only a new quote can choose one.
        assetBox_->setEnabled(!quote_);
        column->addWidget(assetBox_);

        dayButton_ = createButton({}, ButtonVariant::outlined, QStringLiteral("calendar_today"), this);
        dayButton_->setObjectName("quoteDay");
        column->addWidget(dayButton_);
        // The button was created without text, so the day has to be filled in once here.
        showDay();

        column->addWidget(plainTextLabel(l10n.quoteClose(), TextStyle::labelMedium, TextColor::onSurfaceVariant, this));
        close_ = new QLineEdit(quote_ ? listText(plainDecimal(quote_->close)) : QString(), this);
        close_->setObjectName("quoteClose");
        // Only a hint for on-screen keyboards. Other text can still be typed, so save() does the
        // real check.
        close_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        close_->setPlaceholderText(l10n.quoteClose());
        column->addWidget(close_);

        auto* pair = new QGridLayout;
        pair->setHorizontalSpacing(spacing::md);
        pair->setVerticalSpacing(spacing::xs);
        pair->addWidget(plainTextLabel(l10n.commonCurrency(), TextStyle::labelMedium, TextColor::onSurfaceVariant, this), 0,
                        0);
        pair->addWidget(plainTextLabel(l10n.quoteSource(), TextStyle::labelMedium, TextColor::onSurfaceVariant, this), 0, 1);
        // An edited quote keeps its own currency even where the asset's quote currency differs.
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
        // Deleting needs a stored row, so delete_ stays null in the add form, and code that walks
        // the buttons has to allow for that.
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

        // The activated signal comes from a choice by the user, not from setCurrentIndex. A choice
        // replaces the currency text, including one typed by hand, with the chosen asset's; an id
        // without a record leaves it alone.
        connect(assetBox_, &QComboBox::activated, this, [this](int index) {
            assetId_ = assetBox_->itemData(index).toString().toStdString();
            if (const AssetRecord* a = quoteAssetById(assets_, assetId_)) currency_->setText(listText(a->quoteCurrency));
        });
        connect(dayButton_, &QPushButton::clicked, this, [this] { pickDay(); });
        // Closes with false, which tells the caller that nothing was changed.
        connect(cancel_, &QPushButton::clicked, this, [this] {
            if (auto* d = AppDialog::of(this)) d->done(false);
        });
        connect(save_, &QPushButton::clicked, this, [this] { save(); });
    }

private:
    // The order of the parts is fixed, while the month name follows the default locale: in
    // English, 5 March 2024 shows as "Mar 5, 2024".
    void showDay() { dayButton_->setText(QLocale().toString(calendarDate(day_), QStringLiteral("MMM d, yyyy"))); }

    void pickDay() {
        QPointer<QuoteEditDialog> self(this);
        // The picker finishes later, when the form may already be gone, so the callback holds a
        // guarded pointer and not a bare this.
        whenFinished(showDatePickerDialog(this, calendarDate(day_), QDate(1900, 1, 1), QDate(2100, 1, 1), "quoteDayPicker"),
                     this, [self](const QFuture<QDate>& done) {
                         const QDate day = done.result();
                         // An invalid date leaves the day, and the picked flag, as they were.
                         if (self && day.isValid()) self->setDay(day);
                     });
    }

public:
    // Every picked date passes through here. Picking the date already shown also counts as a pick,
    // so save() then stores the plain date instead of the quote's original day value.
    void setDay(const QDate& date) {
        day_ = DateTime::local(date.year(), date.month(), date.day());
        dayPicked_ = true;
        showDay();
    }

private:
    // Guards against a second save or delete while one is pending. Each path that ends with the
    // dialog still open has to call this with false, which failed() does.
    void setSaving(bool saving) {
        for (QPushButton* b : {delete_, cancel_, save_})
            if (b) b->setEnabled(!saving);
    }

    // Works in two steps: first find the id of the row to write, then save under that id. Input
    // that fails the check returns before the buttons are disabled, so there is nothing to undo.
    void save() {
        const AppLocalizations& l10n = l10nOrEnglish(this);
        const auto close = tryParseDecimal(close_->text().toStdString());
        // The field's upper-case hint is not binding, so " usd " is brought to "USD" here.
        const std::string currency = currency_->text().trimmed().toUpper().toStdString();
        std::string source = source_->text().trimmed().toStdString();
        // A cleared source falls back to the same word the add form starts with, so it is never
        // stored empty.
        if (source.empty()) source = "manual";
        // The parse result is tested first, so the comparison never dereferences an empty value. A
        // close of 0 or below is refused like unreadable text, and a blank currency gets the same
        // message.
        if (!close || !(*close > Decimal(0)) || currency.empty()) {
            AppSnackbar::show(this, l10n.commonInvalidNumber(), true);
            return;
        }
        setSaving(true);
        // An edited quote keeps its stored day unless another date was picked.
        const bool keepDay = quote_ && !dayPicked_;
        // An untouched edit passes on the stored value exactly, with any time of day it has. In
        // the other cases the day is rebuilt from year, month and day alone, so 14:30 today
        // becomes just today's date.
        const DateTime day = keepDay ? quote_->day : DateTime::local(day_.year(), day_.month(), day_.day());
        // An edit carries over its creation time and id. A new quote has neither yet; its id may
        // still be filled in by the lookup below.
        ManualQuoteInput input{assetId_, *close, quote_ ? std::optional(quote_->createdAt) : std::nullopt,
                               currency, day,    quote_ ? std::optional(quote_->id) : std::nullopt,
                               source,   keepDay};
        QPointer<QuoteEditDialog> self(this);
        QFuture<std::optional<std::string>> rowId;
        try {
            if (quote_) {
                // The id is already known, so a finished future lets an edit share the
                // continuation below with an add.
                rowId = readyFuture(std::optional<std::string>(quote_->id));
            } else {
                auto database = container_->read(appDatabaseProvider);
                // The lambda captures copies, so the lookup does not depend on the form. If this
                // asset already has a quote for the same day and source, its id is used for the
                // save, so adding the same quote twice refers to one row.
                rowId = database->run([database, assetId = assetId_, day, source](db::Executor& ex) {
                    const auto row = db::QuoteDao(*database).findByAssetDaySource(ex, assetId, day, source, true);
                    return row ? std::optional<std::string>(row->id) : std::nullopt;
                });
            }
        } catch (...) {
            // Covers an exception thrown while starting the lookup, before there is a future to
            // carry it; without this the buttons would stay disabled.
            failed(std::current_exception());
            return;
        }
        auto saved = continueOn(rowId, this, [self, input](const std::optional<std::string>& id) mutable {
            // Overwrites the id with the lookup's result. For an edit it is the same id as before,
            // and for an add without a match it stays empty.
            input.id = id;
            return self->container_->read(assetRepositoryProvider)->saveManualQuote(input);
        });
        closeDialogWhenDone(saved, this, [this](const std::exception_ptr& error) { failed(error); });
    }

    // Shared end of a failed save or delete: shows the error and enables the buttons, with the
    // typed values still in place for another try.
    void failed(const std::exception_ptr& error) {
        AppSnackbar::show(this, failureText(error), true);
        setSaving(false);
    }

    // Needs quote_ to be set, which holds because the delete button that leads here exists only in
    // the edit form.
    void remove() {
        QPointer<QuoteEditDialog> self(this);
        setSaving(true);
        auto deleted = container_->read(assetRepositoryProvider)->deleteManualQuote(quote_->id);
        whenFinished(deleted, this, [self](const QFuture<void>& done) {
            // The form can be closed while the delete is pending; then there is no dialog left to
            // finish or to show an error in.
            if (!self) return;
            try {
                QFuture<void> copy = done;
                // The future has already finished, so this does not block. It is called because it
                // rethrows an exception stored in the future, which a failed delete would
                // otherwise hide.
                copy.waitForFinished();
            } catch (...) {
                // The dialog stays open with the quote, as a failed save does.
                return self->failed(std::current_exception());
            }
            // True tells the caller that the stored quotes changed, just as after a save.
            if (auto* d = AppDialog::of(self.data())) d->done(true);
        });
    }

    QPointer<ProviderContainer> container_;
    std::vector<AssetRecord> assets_;
    std::optional<QuoteRecord> quote_;
    // The id that will be saved. It follows the combo box through the activated signal and may
    // name an asset that is not in assets_.
    std::string assetId_;
    DateTime day_;
    // Separates an untouched day from one picked again, which comparing the dates could not do.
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

// The result points into the given vector, so it is valid only while that vector lives and is not
// changed. An unknown id gives nullptr, which callers have to check.
const AssetRecord* quoteAssetById(const std::vector<AssetRecord>& assets, const std::string& id) {
    for (const auto& a : assets)
        if (a.id == id) return &a;
    return nullptr;
}

// For example, symbol "ABC" and name "Example Fund" give "ABC · Example Fund".
QString quoteAssetLabel(const AssetRecord& asset) {
    return listText(asset.symbol) + QStringLiteral(" · ") + listText(asset.name);
}

// The future gives true once a quote was saved or deleted. Passing a quote opens the edit form,
// and assetId then has no effect; without a quote, assetId picks the asset the form starts with.
QFuture<bool> showQuoteEditDialog(QWidget* context, const std::vector<AssetRecord>& assets,
                                  const std::optional<QuoteRecord>& quote, const std::optional<std::string>& assetId) {
    ProviderContainer* container = ProviderScope::of(context);
    // Keeps the form's precondition of a non-empty list. The caller gets a finished false, the
    // same answer as for a cancelled dialog, and no dialog opens.
    if (assets.empty() || !container) return readyFuture(false);
    auto* content = new QuoteEditDialog(*container, assets, quote, assetId);
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 460});
    return dialogSavedResult(dialog);
}

}  // namespace qv
