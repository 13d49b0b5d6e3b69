/*
 * Shows a dialog with one row per fee or tax line and answers through a future. The rows hold
 * plain text while they are edited; saving collects them in order and converts them all at once,
 * and the dialog closes only if that succeeds. The lines then travel through the dialog's QVariant
 * result, which the function at the end turns into the typed answer. Cancelling gives an answer
 * without lines, which differs from saving an empty list.
 */
#include "features/activities/presentation/activity_charges_editor.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "features/activities/presentation/activity_form_model.h"
#include "l10n/generated/app_localizations.h"

#include <QFutureInterface>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

// Lets the lines be stored in a QVariant, the type of a dialog result. The macro has to stand at
// global scope, outside namespace qv, and before the first use of the type.
Q_DECLARE_METATYPE(std::vector<qv::ActivityChargeLine>)

namespace qv {
namespace {

// One line of the editor; removing a row deletes its widgets, so the other rows keep their texts.
class ChargeRow : public QWidget {
public:
    // A null line makes an empty row, with fee as its category.
    ChargeRow(const AppLocalizations& l10n, const ActivityChargeLine* line, QWidget* parent) : QWidget(parent) {
        setObjectName("chargeRow");
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(spacing::sm);
        category = new LabelledDropdown(l10n.activityFee() + QStringLiteral(" / ") + l10n.activityTax(), this);
        category->setObjectName("chargeCategory");
        category->setEntries({{l10n.activityFee(), QStringLiteral("fee")}, {l10n.activityTax(), QStringLiteral("tax")}},
                             line && line->isTax() ? QStringLiteral("tax") : QStringLiteral("fee"));
        label = new FormTextField(l10n.activityChargeLabel(), this);
        label->setObjectName("chargeLabel");
        amount = new FormTextField(l10n.commonAmount(), this);
        amount->setObjectName("chargeAmount");
        // This only advises on-screen keyboards; other text can still be entered, so the amount is
        // checked on saving.
        amount->input()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        amount->input()->setAlignment(Qt::AlignRight);
        if (line) {
            label->setText(QString::fromStdString(line->label));
            amount->setText(QString::fromStdString(plainDecimal(line->amount)));
        }
        remove = createIconButton(QStringLiteral("close"), l10n.commonDelete(), this);
        remove->setObjectName("chargeRemove");
        row->addWidget(category, 2, Qt::AlignTop);
        row->addWidget(label, 3, Qt::AlignTop);
        row->addWidget(amount, 2, Qt::AlignTop);
        auto* removeBox = new QVBoxLayout;
        removeBox->setContentsMargins(0, 20, 0, 0);
        removeBox->addWidget(remove);
        row->addLayout(removeBox);
    }
    // Returns the texts as typed; nothing is parsed or rejected here.
    ChargeRowInput input() const {
        return {category->value().toStdString(), label->text().toStdString(), amount->text().toStdString()};
    }
    // These widgets belong to the row through Qt's parent relation and are deleted with it. They
    // are public so that the editor can connect to them.
    LabelledDropdown* category;
    FormTextField* label;
    FormTextField* amount;
    QToolButton* remove;
};

// Keeps its own list of the live rows beside the layout; saving and the hint go by that list.
class ActivityChargesEditor : public QWidget {
public:
    ActivityChargesEditor(const std::vector<ActivityChargeLine>& lines, const AppLocalizations& l10n) {
        setObjectName("ActivityChargesEditor");
        setMinimumWidth(520);
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, spacing::xl, 0, spacing::lg);
        outer->setSpacing(spacing::lg);
        auto* title = AppDialog::titleLabel(l10n.activityCharges(), this);
        title->setContentsMargins(spacing::xl, 0, spacing::xl, 0);
        outer->addWidget(title);
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(spacing::xl, 0, spacing::xl, 0);
        column->setSpacing(spacing::md);
        hint_ = AppDialog::messageLabel(l10n.activityChargesHint(), body);
        hint_->setObjectName("chargesHint");
        column->addWidget(hint_);
        rows_ = new QVBoxLayout;
        rows_->setSpacing(spacing::sm);
        column->addLayout(rows_);
        add_ = createButton(l10n.activityChargesAdd(), ButtonVariant::text, QStringLiteral("add"), body);
        add_->setObjectName("chargesAdd");
        column->addWidget(add_, 0, Qt::AlignLeft);
        column->addStretch(1);
        // Only the hint, the rows and the add button scroll; the title and the actions stay in
        // view.
        outer->addWidget(new DialogScrollArea(body, this), 1);
        auto* actions = new QHBoxLayout;
        actions->setContentsMargins(spacing::xl, 0, spacing::xl, 0);
        actions->addStretch(1);
        auto* cancel = createButton(l10n.commonCancel(), ButtonVariant::text, {}, this);
        cancel->setObjectName("chargesCancel");
        auto* save = createButton(l10n.commonSave(), ButtonVariant::filled, {}, this);
        save->setObjectName("chargesSave");
        save->setDefault(true);
        actions->addWidget(cancel);
        actions->addWidget(save);
        outer->addLayout(actions);
        // The given lines are copied into the fields, so later edits don't touch the caller's
        // vector.
        for (const auto& line : lines) addRow(&line);
        showHint();
        connect(add_, &QPushButton::clicked, this, [this] {
            addRow(nullptr);
            showHint();
        });
        connect(cancel, &QPushButton::clicked, this, [this] {
            if (auto* d = AppDialog::of(this)) d->done();
        });
        connect(save, &QPushButton::clicked, this, [this] { this->save(); });
    }

private:
    // Adds a row at the end. With a null line it is a new one asked for by the user, so its label
    // takes the focus; rows filled from existing lines leave the focus alone.
    void addRow(const ActivityChargeLine* line) {
        auto* row = new ChargeRow(l10nOrEnglish(this), line, this);
        rows_->addWidget(row);
        rowWidgets_.push_back(row);
        connect(row->remove, &QToolButton::clicked, this, [this, row] {
            // The row leaves the list first, so that neither the hint nor a save can still count
            // it.
            rowWidgets_.erase(std::find(rowWidgets_.begin(), rowWidgets_.end(), row));
            // Hidden at once because the deletion comes later; until then the layout would keep
            // its space.
            row->hide();
            // The signal comes from a button inside this row, so deleting the row directly would
            // destroy the sender during its own click.
            row->deleteLater();
            showHint();
        });
        // Submitting either text field does the same as the save button.
        for (FormTextField* f : {row->label, row->amount})
            connect(f, &FormTextField::submitted, this, [this] { save(); });
        if (!line) row->label->input()->setFocus(Qt::OtherFocusReason);
    }
    // Has to follow each change in the number of rows: it shows the hint only for an empty list
    // and fits the card to the new height. The constructor calls it before a dialog surrounds the
    // editor, hence the check.
    void showHint() {
        hint_->setVisible(rowWidgets_.empty());
        if (auto* d = AppDialog::of(this)) d->card()->adjustSize();
    }
    void save() {
        std::vector<ChargeRowInput> inputs;
        for (ChargeRow* row : rowWidgets_) inputs.push_back(row->input());
        // An invalid row keeps the dialog open without a message.
        const auto lines = chargeLinesOf(inputs);
        // Tests for a missing result, not for an empty one: a list without lines is a valid answer
        // and closes the dialog.
        if (!lines) return;
        if (auto* d = AppDialog::of(this)) d->done(QVariant::fromValue(*lines));
    }

    QLabel* hint_;
    QVBoxLayout* rows_;
    QPushButton* add_;
    std::vector<ChargeRow*> rowWidgets_;
};

}  // namespace

// Returns at once; the future is completed when the dialog ends.
QFuture<std::optional<std::vector<ActivityChargeLine>>> showActivityChargesEditor(
    QWidget* context, const std::vector<ActivityChargeLine>& lines) {
    using Result = std::optional<std::vector<ActivityChargeLine>>;
    // Copies of this object share one state, so the copies in the callbacks complete the future
    // returned here.
    QFutureInterface<Result> answer;
    answer.reportStarted();
    auto future = answer.future();
    auto* content = new ActivityChargesEditor(lines, l10nOrEnglish(context));
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 600});
    whenFinished(
        dialog->result(), dialog,
        [answer](QFuture<QVariant> f) mutable {
            Result result;
            // Asking for a result that isn't there is not allowed, so the count is tested first. A
            // value of another kind, such as an empty one, leaves the answer without lines.
            if (f.resultCount() > 0 && f.result().canConvert<std::vector<ActivityChargeLine>>())
                result = f.result().value<std::vector<ActivityChargeLine>>();
            answer.reportResult(result);
            answer.reportFinished();
        },
        [answer]() mutable {
            // This way out must complete the future too, or the caller would wait forever.
            answer.reportResult(Result());
            answer.reportFinished();
        });
    return future;
}

}  // namespace qv
