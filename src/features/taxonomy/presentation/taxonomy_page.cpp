/*
 * Shows the taxonomies as collapsible cards with their category trees and carries out the edits
 * made there. build watches three providers in turn, keeps the joined result in data_ and passes
 * it to the view, which has buildCards make the cards. Menus on cards and rows call back into the
 * page, which writes through the taxonomy repository and then invalidates the reads concerned
 * through refresh. The choices of parent and migration target come from data_. Callbacks that run
 * after a write or a dialog hold the page in a QPointer and check it before use.
 */
#include "features/taxonomy/presentation/taxonomy_page.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/dialog_save_row.h"
#include "core/widgets/forms/busy_button.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/forms/popup_menu.h"
#include "core/widgets/forms/switch_row.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "features/taxonomy/presentation/category_rows_view.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/domain/taxonomy_kind.h"
#include "portfolio/ledger/taxonomy_providers.h"
#include "portfolio/ledger/taxonomy_repository.h"
#include "portfolio/presentation/taxonomy_labels.h"

#include <QAbstractButton>
#include <QFutureInterface>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv {
namespace {

// The dialogs' content is 420 wide inside their padding.
constexpr int kTaxonomyDialogWidth = 420 + 2 * spacing::xl;

// These ids tie the menu entries built in taxonomyCard to the switch that handles them.
enum TaxonomyMenu { taxonomyEdit, taxonomyUp, taxonomyDown, taxonomyDelete };

// Surrounding spaces are ignored, so " 12 " gives 12. Text that is empty, not a whole number or
// beyond 64 bits gives 0, and the save goes ahead with that.
std::int64_t parseTaxonomySortOrder(const QString& text) {
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok);
    return ok ? v : 0;
}

std::shared_ptr<TaxonomyRepository> taxonomyRepo(ProviderContainer& container) {
    return container.read(taxonomyRepositoryProvider);
}

// The frame of the page's two edit dialogs: a title, the caller's fields, Cancel and Save. Save runs `save`,
// which gives the write (none: nothing to do, the dialog stays); a failed write shows its text and the dialog
// stays open.
class TaxonomyFormDialog : public QWidget {
public:
    using Save = std::function<std::optional<QFuture<void>>()>;

    TaxonomyFormDialog(const char* name, const QString& title, const AppLocalizations& l10n) {
        setObjectName(name);
        setMinimumWidth(kTaxonomyDialogWidth);
        column_ = new QVBoxLayout(this);
        column_->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
        column_->setSpacing(spacing::md);
        column_->addWidget(AppDialog::titleLabel(title, this));
        // The fields have a layout of their own, so those the caller adds later still stand above
        // the button row.
        fields_ = new QVBoxLayout;
        fields_->setSpacing(spacing::md);
        column_->addLayout(fields_);
        // This call fills in cancel_ and save_, so the connections below have to come after it.
        addDialogSaveRow(column_, DialogSaveRowPlace::belowFields, this, l10n.commonCancel(), l10n.widgetTargetsSave(),
                         QStringLiteral("taxonomyDialog"), cancel_, save_);
        connect(cancel_, &QPushButton::clicked, this, [this] {
            // The dialog is looked up at the click, because this widget is built before
            // AppDialog::show puts it in one.
            if (auto* d = AppDialog::of(this)) d->done(false);
        });
        connect(save_, &QPushButton::clicked, this, [this] { runSave(); });
    }

    QVBoxLayout* fields() const { return fields_; }
    // Until this is called, Save and Enter do nothing. It comes last in the callers because the
    // function captures the fields they have added.
    void setSave(Save save) { saveFn_ = std::move(save); }
    // Fields appear in the order they are added. Submitting any of them saves, just as the button
    // does.
    FormTextField* addField(const QString& label, const QString& text, const char* name) {
        auto* f = new FormTextField(label);
        f->setObjectName(name);
        f->setText(text);
        connect(f, &FormTextField::submitted, this, [this] { runSave(); });
        fields_->addWidget(f);
        return f;
    }

private:
    // The save function has three outcomes. If it throws, the error is shown at once; if it gives
    // nothing, the dialog stays as it was with its buttons enabled; if it gives a future, the
    // buttons are locked until that write ends.
    void runSave() {
        // Submitting a text field also lands here, so the flag is needed besides the busy button
        // to keep a second write from starting.
        if (saving_ || !saveFn_) return;
        std::optional<QFuture<void>> done;
        try {
            done = saveFn_();
        } catch (...) {
            failed(std::current_exception());
            return;
        }
        if (!done) return;
        saving_ = true;
        cancel_->setEnabled(false);
        save_->setBusy(true);
        closeDialogWhenDone(*done, this, [this](const std::exception_ptr& error) { failed(error); });
    }
    // Serves both a save function that threw, when nothing was locked yet, and a write that failed
    // later. Unlocking is harmless in the first case and lets the user try again in the second.
    void failed(const std::exception_ptr& error) {
        AppSnackbar::show(this, saveFailureText(error), true);
        saving_ = false;
        cancel_->setEnabled(true);
        save_->setBusy(false);
    }

    QVBoxLayout* column_;
    QVBoxLayout* fields_;
    QPushButton* cancel_;
    BusyButton* save_;
    Save saveFn_;
    // True from the start of a write. Only a failure clears it, so a successful save cannot be
    // repeated while the dialog closes.
    bool saving_ = false;
};

// A colour of the category palette: a filled circle, ringed while it is the chosen colour.
class TaxonomySwatch : public QAbstractButton {
public:
    TaxonomySwatch(const QString& hex, QWidget* parent) : QAbstractButton(parent), hex_(hex) {
        setObjectName("taxonomySwatch");
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
        setToolTip(hex);
        // The circle carries no text, so the hex value is what a screen reader has to announce.
        setAccessibleName(hex);
    }
    const QString& hex() const { return hex_; }
    // The early return matters because each change of the colour text calls this on all swatches;
    // only those whose state changes repaint.
    void setRinged(bool ringed) {
        if (ringed_ == ringed) return;
        ringed_ = ringed;
        setProperty("ringed", ringed);
        update();
    }
    bool ringed() const { return ringed_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(hex_));
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        // Focus draws the same ring as being chosen, so two circles can be ringed while tabbing.
        // ringed() reports only the chosen one.
        if (ringed_ || hasFocus()) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(Theme::of(this).colors.onSurface, 3));
            // Half of the 3 pixel pen falls outside the path, so an inset of 1.5 keeps the whole
            // stroke within the widget.
            p.drawEllipse(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
        }
    }

private:
    QString hex_;
    bool ringed_ = false;
};

// The letters must be upper case: editCategory compares these strings with the upper-cased text of
// the colour field, and a lower-case entry would never be ringed.
const QStringList& taxonomyPalette() {
    static const QStringList colors{"#334155", "#2563EB", "#7C3AED", "#DB2777", "#DC2626",
                                    "#EA580C", "#CA8A04", "#16A34A", "#64748B"};
    return colors;
}

// A collapsible card of one taxonomy: its header with the menu, the category tree and the add row.
QWidget* taxonomyCard(TaxonomyPage* page, const TaxonomyRecord& taxonomy,
                      const std::vector<TaxonomyCategoryRecord>& categories, bool expanded,
                      std::function<void(bool)> onExpanded) {
    const AppLocalizations& l10n = l10nOrEnglish(page);
    auto* card = new AppCard(QMargins(0, spacing::xs, 0, spacing::xs));
    card->setObjectName("taxonomyCard");
    card->setProperty("taxonomyId", QString::fromStdString(taxonomy.id));
    auto* header = new ListRow;
    header->setObjectName("taxonomyCardHeader");
    header->setLeading(new IconLabel(QStringLiteral("account_tree"), 24));
    header->setTitle(taxonomyDisplayName(l10n, taxonomy.kind, QString::fromStdString(taxonomy.name)));
    // Counts all the taxonomy's records, so it can exceed the rows shown when parents loop back on
    // themselves and the tree leaves those categories out.
    header->setSubtitle((taxonomy.isSystem ? l10n.taxonomySystem() : l10n.taxonomyKindCustom()) + QStringLiteral(" · ") +
                        QString::number(categories.size()));
    std::vector<PopupMenuEntry> entries{{taxonomyEdit, l10n.commonEdit(), QStringLiteral("edit")},
                                        {taxonomyUp, l10n.taxonomyMoveUp(), QStringLiteral("arrow_upward")},
                                        {taxonomyDown, l10n.taxonomyMoveDown(), QStringLiteral("arrow_downward")}};
    // System taxonomies get no delete entry; the other entries are the same for both sorts.
    if (!taxonomy.isSystem)
        entries.push_back({taxonomyDelete, l10n.commonDelete(), QStringLiteral("delete_outline"), true});
    // The handlers below may run long after this function has returned, so they hold the page
    // weakly and capture the taxonomy by value, not through the reference passed in.
    QPointer<TaxonomyPage> self(page);
    auto* menu = new PopupMenuButton(
        entries,
        [self, taxonomy](int id) {
            if (!self) return;
            switch (id) {
            case taxonomyEdit: self->editTaxonomy(taxonomy); break;
            case taxonomyUp: self->moveTaxonomy(taxonomy.id, -1); break;
            case taxonomyDown: self->moveTaxonomy(taxonomy.id, 1); break;
            case taxonomyDelete: self->deleteTaxonomy(taxonomy); break;
            default: break;
            }
        },
        l10n.commonEdit());
    menu->setObjectName("taxonomyMenu");
    auto* trailing = new QWidget;
    auto* trailingRow = new QHBoxLayout(trailing);
    trailingRow->setContentsMargins(0, 0, 0, 0);
    trailingRow->setSpacing(spacing::xs);
    trailingRow->addWidget(menu);
    auto* chevron = new IconLabel(expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"), 24);
    trailingRow->addWidget(chevron);
    header->setTrailing(trailing);
    header->setClickable(true);
    card->addWidget(header);

    auto* body = new QWidget;
    body->setObjectName("taxonomyCardBody");
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (categories.empty()) {
        auto* none = new ListRow;
        none->setObjectName("taxonomyNoCategoriesRow");
        none->setTitle(l10n.taxonomyNoCategories());
        none->setContentsMargins(spacing::lg, 0, 0, 0);
        setTextColor(none->titleLabel(), TextColor::onSurfaceVariant);
        column->addWidget(none);
    }
    // Without categories this view has a height of 0 and takes no focus, so it can follow the
    // message row without a condition.
    auto* rows = new CategoryRowsView(categories);
    // The view passes a copy of the category, so it stays valid here even when the action leads to
    // new cards and the old view goes away.
    rows->setOnAction([self, taxonomy](CategoryRowsView::Action action, const TaxonomyCategoryRecord& category) {
        if (!self) return;
        switch (action) {
        case CategoryRowsView::Action::edit: self->editCategory(taxonomy, category); break;
        case CategoryRowsView::Action::up: self->moveCategory(category.id, -1); break;
        case CategoryRowsView::Action::down: self->moveCategory(category.id, 1); break;
        case CategoryRowsView::Action::migrate: self->migrateCategory(category); break;
        case CategoryRowsView::Action::remove: self->deleteCategory(category); break;
        }
    });
    column->addWidget(rows);
    auto* add = new ListRow;
    add->setObjectName("taxonomyAddCategoryRow");
    add->setLeading(new IconLabel(QStringLiteral("add"), 20));
    add->setTitle(l10n.taxonomyAddCategory());
    add->setClickable(true);
    // Leaving out the category makes editCategory open as a form for a new one.
    QObject::connect(add, &ListRow::clicked, page, [self, taxonomy] {
        if (self) self->editCategory(taxonomy);
    });
    column->addWidget(add);
    body->setVisible(expanded);
    card->addWidget(body);
    // The card folds itself and only reports the new state. The page stores it for the next time
    // the cards are built, so nothing is rebuilt on a click.
    QObject::connect(header, &ListRow::clicked, card, [body, chevron, onExpanded] {
        const bool now = !body->isVisible();
        body->setVisible(now);
        chevron->setLigature(now ? QStringLiteral("expand_less") : QStringLiteral("expand_more"));
        onExpanded(now);
    });
    return card;
}

}  // namespace

// Asks which category takes over the assignments of the one called `name`. A row stores its record
// in `chosen` and then closes the dialog, while Cancel closes it with nothing stored, so the
// future gives an empty result. With no candidates the dialog still opens, showing a message in
// place of the rows.
QFuture<std::optional<TaxonomyCategoryRecord>> showMigrationTargetPicker(
    QWidget* context, const std::vector<TaxonomyCategoryRecord>& candidates, const QString& name) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    auto* content = new QWidget;
    content->setObjectName("MigrationTargetPicker");
    content->setMinimumWidth(kTaxonomyDialogWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::md);
    column->addWidget(AppDialog::titleLabel(l10n.taxonomyMigrateTitle(), content));
    column->addWidget(AppDialog::messageLabel(l10n.taxonomyMigrateMessage(name), content));
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    if (candidates.empty()) {
        auto* none = new QLabel(l10n.taxonomyNoCategories());
        none->setObjectName("migrationNoCandidates");
        none->setTextFormat(Qt::PlainText);
        rows->addWidget(none);
    }
    // Shared between the row handlers and the result, because this function returns while the
    // dialog is still open.
    auto chosen = std::make_shared<std::optional<TaxonomyCategoryRecord>>();
    for (const auto& c : candidates) {
        auto* row = new ListRow;
        row->setObjectName("migrationCandidate");
        row->setTitle(QString::fromStdString(c.name));
        row->setClickable(true);
        // The record is captured by value: callers pass a temporary list that is gone before the
        // user clicks. It is stored before done, so the choice is in place when the dialog
        // finishes.
        QObject::connect(row, &ListRow::clicked, content, [content, chosen, c] {
            *chosen = c;
            if (auto* d = AppDialog::of(content)) d->done(true);
        });
        rows->addWidget(row);
    }
    // Only the candidates scroll; the title, the message and Cancel stay in view however long the
    // list is.
    column->addWidget(new DialogScrollArea(list), 1);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    QPushButton* cancel = createButton(l10n.commonCancel(), ButtonVariant::text, {}, content);
    cancel->setObjectName("migrationCancel");
    actions->addWidget(cancel);
    column->addLayout(actions);
    QObject::connect(cancel, &QPushButton::clicked, content, [content] {
        if (auto* d = AppDialog::of(content)) d->done();
    });
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = kTaxonomyDialogWidth});
    return dialogChosenResult(dialog, chosen);
}

TaxonomyPage::TaxonomyPage(std::function<void(const std::string&)> push, QWidget* parent)
    : ConsumerWidget(parent), push_(std::move(push)) {
    setObjectName("TaxonomyPage");
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);
    view_ = new AsyncValueView<TaxonomyPageData>(
        [this](const TaxonomyPageData& data, QWidget* previous) { return buildCards(data, previous); });
    view_->setObjectName("taxonomyView");
    // Only the lack of taxonomies counts as empty. A taxonomy without categories still gets its
    // card, with a message row inside.
    view_->setIsEmpty([](const TaxonomyPageData& data) { return data.taxonomies.empty(); });
    // Starts again only the read that failed, as build noted it in failedLevel_: 0 for the
    // bootstrap, 1 for the taxonomies, 2 for the categories. Reads that had gone through before it
    // are left alone.
    view_->setOnRetry([this] {
        if (failedLevel_ == 0) container().invalidate(taxonomyBootstrapProvider);
        if (failedLevel_ == 1) container().invalidate(taxonomiesProvider);
        if (failedLevel_ == 2) container().invalidate(taxonomyCategoriesProvider);
    });
    QToolButton* unclassified = createIconButton(QStringLiteral("rule"), l10n.taxonomyUnclassifiedTitle(),
                                                 "taxonomyUnclassifiedAction", this, [this] {
                                                     if (push_) push_("/settings/taxonomy/unclassified");
                                                 });
    QToolButton* backfillAction = createIconButton(QStringLiteral("auto_fix_high"), l10n.taxonomyBackfill(),
                                                   "taxonomyBackfillAction", this, [this] { backfill(); });
    QPushButton* fab = createExtendedFab(l10n.taxonomyAdd(), QStringLiteral("add"));
    fab->setObjectName("taxonomyAddButton");
    connect(fab, &QPushButton::clicked, this, [this] { editTaxonomy(); });
    appPage_ = AppPage::fill(this, l10n.taxonomyTitle(), view_, {unclassified, backfillAction}, fab);
}

// Every early return leaves the view loading or showing an error and data_ as it was, so data_
// holds the last complete pair of lists.
void TaxonomyPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.taxonomyTitle());
    view_->setEmpty(l10n.taxonomyNoCategories(), l10n.taxonomySubtitle(), QStringLiteral("account_tree"));
    using Value = AsyncValue<TaxonomyPageData>;
    // Must be called from inside a catch block, since it takes the error from
    // std::current_exception.
    const auto failed = [&](int level) {
        failedLevel_ = level;
        view_->setValue(Value::error(std::current_exception()));
    };
    // The three reads in turn: the seeded system taxonomies, then the taxonomies, then the categories.
    try {
        const auto boot = watch(taxonomyBootstrapProvider);
        // Only a first load without any value stops here. A bootstrap that is loading again but
        // still has its earlier value lets the page go on showing its cards.
        if (boot.isLoading() && !boot.hasValue()) return view_->setValue(Value::loading());
        if (boot.isError()) {
            failedLevel_ = 0;
            return view_->setValue(Value::error(boot.error()));
        }
    } catch (...) {
        return failed(0);
    }
    // A read that throws or fails shows as its level's error; true when it went through.
    const auto read = [&](const auto& provider, int level, auto& into) {
        // Two kinds of failure are caught: watch itself may throw, or it may return a value in the
        // error state. A value that is still loading counts as gone through and is dealt with
        // after both reads.
        try {
            into = watch(provider);
        } catch (...) {
            failed(level);
            return false;
        }
        if (!into.isError()) return true;
        failedLevel_ = level;
        view_->setValue(Value::error(into.error()));
        return false;
    };
    AsyncValue<std::vector<TaxonomyRecord>> taxonomies;
    if (!read(taxonomiesProvider, 1, taxonomies)) return;
    AsyncValue<std::vector<TaxonomyCategoryRecord>> categories;
    if (!read(taxonomyCategoriesProvider, 2, categories)) return;
    // Checked only after both lists are watched, so the categories can load without waiting for
    // the taxonomies to arrive.
    if (!taxonomies.valueOrNull() || !categories.valueOrNull()) return view_->setValue(Value::loading());
    // Kept besides being shown, because the dialogs take their parents and migration targets from
    // it. It is set before the view so that both work from the same lists.
    data_ = TaxonomyPageData{*taxonomies.valueOrNull(), *categories.valueOrNull()};
    view_->setValue(Value::data(data_));
}

// The scrolling list of the previous call is used again if there is one, and only its cards are
// replaced. On the first call, or after a different widget, a new list is made.
QWidget* TaxonomyPage::buildCards(const TaxonomyPageData& data, QWidget* previous) {
    auto* list = qobject_cast<ScrollColumn*>(previous);
    if (!list) {
        list = new ScrollColumn(880, 32 + 72);
        list->setObjectName("taxonomyList");
        list->column()->setSpacing(spacing::md);
    }
    // Grouping once avoids going through all categories for each card, and keeps their list order
    // within each taxonomy.
    std::map<std::string, std::vector<TaxonomyCategoryRecord>> groups;
    for (const auto& c : data.categories) groups[c.taxonomyId].push_back(c);
    QList<QWidget*> cards;
    for (const TaxonomyRecord& t : data.taxonomies) {
        // On first sight a taxonomy of kind "custom" starts closed and any other starts open.
        // After that the stored state wins, even if the kind is edited later.
        auto known = expanded_.find(t.id);
        if (known == expanded_.end()) known = expanded_.emplace(t.id, t.kind != "custom").first;
        const auto group = groups.find(t.id);
        // A lasting empty list lets the conditional below give a reference in both cases, so no
        // categories are copied to choose it.
        static const std::vector<TaxonomyCategoryRecord> none;
        QPointer<TaxonomyPage> self(this);
        cards << taxonomyCard(this, t, group == groups.end() ? none : group->second, known->second,
                              [self, id = t.id](bool now) {
                                  if (self) self->expanded_[id] = now;
                              });
    }
    list->setRows(cards);
    return list;
}

// Each flag stands for a read whose result the finished write may have changed. The bootstrap is
// not among them, so an edit does not set off the seeding again; only a retry does.
void TaxonomyPage::refresh(bool taxonomies, bool categories, bool assignments) {
    if (taxonomies) container().invalidate(taxonomiesProvider);
    if (categories) container().invalidate(taxonomyCategoriesProvider);
    if (assignments) container().invalidate(taxonomyAssignmentsProvider);
}

// Without a taxonomy the form creates one: the fields start blank, with kind custom and sort order
// 0, and the id passed to saveTaxonomy stays unset.
void TaxonomyPage::editTaxonomy(const std::optional<TaxonomyRecord>& taxonomy) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    auto* content = new TaxonomyFormDialog("TaxonomyDialog", taxonomy ? l10n.commonEdit() : l10n.taxonomyAdd(), l10n);
    FormTextField* name =
        content->addField(l10n.commonName(), taxonomy ? QString::fromStdString(taxonomy->name) : QString(), "taxonomyName");
    auto* kind = new LabelledDropdown(l10n.activityFilterType());
    kind->setObjectName("taxonomyKind");
    // The entries carry the stored form of each kind as their value, which the save function turns
    // back with taxonomyKindFromStorage.
    std::vector<LabelledDropdown::Entry> kinds;
    for (TaxonomyKind k : allTaxonomyKinds())
        kinds.emplace_back(taxonomyKindLabel(l10n, k), QString::fromLatin1(storedString(k).data(), int(storedString(k).size())));
    const TaxonomyKind initial = taxonomy ? taxonomyKindFromStorage(taxonomy->kind) : TaxonomyKind::custom;
    kind->setEntries(kinds, QString::fromLatin1(storedString(initial).data(), int(storedString(initial).size())));
    // The kind of a system taxonomy is shown but cannot be changed; its name and sort order can.
    kind->setEnabled(!(taxonomy && taxonomy->isSystem));
    content->fields()->addWidget(kind);
    FormTextField* sort = content->addField(l10n.platformsSortOrder(),
                                            QString::number(taxonomy ? taxonomy->sortOrder : 0), "taxonomySortOrder");
    sort->input()->setInputMethodHints(Qt::ImhDigitsOnly);
    // The save function needs the container, not the page, and holds it weakly. The field pointers
    // can be plain ones because the fields belong to the dialog that runs the function.
    QPointer<ProviderContainer> container(&this->container());
    const std::optional<std::string> id = taxonomy ? std::optional<std::string>(taxonomy->id) : std::nullopt;
    content->setSave([container, id, name, kind, sort]() -> std::optional<QFuture<void>> {
        const QString trimmed = name->text().trimmed();
        // A name of spaces alone counts as empty: no write starts and the dialog stays open.
        if (trimmed.isEmpty() || !container) return std::nullopt;
        auto done = taxonomyRepo(*container)->saveTaxonomy(id, trimmed.toStdString(),
                                                           taxonomyKindFromStorage(kind->value().toStdString()),
                                                           parseTaxonomySortOrder(sort->text()));
        // The saved record is dropped, because the dialog only needs to know how the write ended;
        // the page reads its lists again in showForm.
        return continueOn(done, name, [](const TaxonomyRecord&) {});
    });
    showForm(content, name, true, true);
}

// Opens an edit form and refreshes the given reads once it has closed as saved. After Cancel the
// result is false and nothing is read again. A failed write does not reach this point, as it keeps
// the dialog open.
void TaxonomyPage::showForm(QWidget* content, FormTextField* name, bool taxonomies, bool categories) {
    AppDialog* dialog = AppDialog::show(this, content, {.barrierDismissible = true, .maxWidth = kTaxonomyDialogWidth});
    // The field gets the focus after the dialog is shown, so the user can type the name at once.
    name->input()->setFocus(Qt::OtherFocusReason);
    QPointer<TaxonomyPage> self(this);
    whenFinished(dialogSavedResult(dialog), this, [self, taxonomies, categories](const QFuture<bool>& saved) {
        if (self && saved.result()) self->refresh(taxonomies, categories);
    });
}

// An offset of -1 moves up and 1 moves down. The list is read again however the move ended, so the
// cards follow what is stored. Categories are not touched by a change in the order of taxonomies.
void TaxonomyPage::moveTaxonomy(const std::string& id, int offset) {
    QPointer<TaxonomyPage> self(this);
    whenFinished(taxonomyRepo(container())->moveTaxonomy(id, offset), this, [self](const QFuture<void>&) {
        if (self) self->refresh(true, false);
    });
}

void TaxonomyPage::deleteTaxonomy(const TaxonomyRecord& taxonomy) {
    QPointer<TaxonomyPage> self(this);
    whenFinished(taxonomyRepo(container())->deleteTaxonomy(taxonomy.id), this, [self](const QFuture<void>& done) {
        if (!self) return;
        try {
            // The future has already finished, so this does not block; it is called to rethrow a
            // stored failure. The copy is needed because waitForFinished is not const.
            QFuture<void>(done).waitForFinished();
        } catch (...) {
            AppSnackbar::show(self, l10nOrEnglish(self).taxonomyDeleteBlocked() + u' ' + failureText(std::current_exception()),
                              true);
            return;
        }
        self->refresh(true, true);
    });
}

void TaxonomyPage::backfill() {
    QPointer<TaxonomyPage> self(this);
    whenFinished(taxonomyRepo(container())->backfillFromAssetFields(), this, [self](const QFuture<int>& done) {
        if (!self) return;
        int count = 0;
        try {
            // result() rethrows a failure of the write, in which case only the message appears and
            // nothing is refreshed.
            count = done.result();
        } catch (...) {
            AppSnackbar::show(self, failureText(std::current_exception()), true);
            return;
        }
        // The assignments are included here, since the backfill fills them from the assets' own
        // fields.
        self->refresh(true, true, true);
        AppSnackbar::show(self, l10nOrEnglish(self).taxonomyBackfillDone(count));
    });
}

// Without a category the form creates one: base.id stays unset and the fields start blank, with no
// parent and sort order 0.
void TaxonomyPage::editCategory(const TaxonomyRecord& taxonomy, const std::optional<TaxonomyCategoryRecord>& category) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    auto* content =
        new TaxonomyFormDialog("CategoryDialog", category ? l10n.commonEdit() : l10n.taxonomyAddCategory(), l10n);
    FormTextField* name = content->addField(l10n.taxonomyCategoryName(),
                                            category ? QString::fromStdString(category->name) : QString(), "categoryName");
    auto* parent = new LabelledDropdown(l10n.taxonomyParent());
    parent->setObjectName("categoryParent");
    // The first entry has an empty value and stands for no parent; the save function recognises it
    // by that.
    std::vector<LabelledDropdown::Entry> parents{{l10n.taxonomyNoSelection(), QString()}};
    // Becomes true only when the edited category's present parent is among the entries. That also
    // proves `category` and its parentId are set, which the dereference for initialParent relies
    // on.
    bool parentOffered = false;
    for (const auto& c : data_.categories) {
        // The category itself is left out, because one that is its own parent would no longer
        // appear in the tree.
        if (c.taxonomyId != taxonomy.id || (category && c.id == category->id)) continue;
        parents.emplace_back(QString::fromStdString(c.name), QString::fromStdString(c.id));
        parentOffered = parentOffered || (category && category->parentId == c.id);
    }
    // A parent that no longer exists counts as none: the category shows as a root already.
    const QString initialParent =
        parentOffered ? QString::fromStdString(*category->parentId) : QString();
    parent->setEntries(parents, initialParent);
    content->fields()->addWidget(parent);
    FormTextField* color = content->addField(l10n.taxonomyColor(),
                                             category && category->color ? QString::fromStdString(*category->color) : QString(),
                                             "categoryColor");
    color->setHint(QStringLiteral("#334155"));
    auto* palette = new QWidget;
    palette->setObjectName("categoryPalette");
    auto* swatches = new QHBoxLayout(palette);
    swatches->setContentsMargins(0, 0, 0, 0);
    swatches->setSpacing(spacing::xs);
    QList<TaxonomySwatch*> all;
    for (const QString& hex : taxonomyPalette()) {
        auto* s = new TaxonomySwatch(hex, palette);
        swatches->addWidget(s);
        all << s;
        // A click only changes the text. The ring follows from textChanged, so clicking and typing
        // take the same path and cannot disagree.
        connect(s, &QAbstractButton::clicked, color, [color, hex] { color->setText(hex); });
    }
    swatches->addStretch(1);
    // Typing #2563eb rings the swatch #2563EB. Text that matches no swatch leaves them all without
    // a ring, and is still a valid entry for the field.
    const auto ring = [all, color] {
        const QString chosen = color->text().toUpper();
        for (TaxonomySwatch* s : all) s->setRinged(s->hex() == chosen);
    };
    // The palette is the context and owns the swatches, so the connection ends with them and the
    // captured pointers are not used afterwards.
    connect(color->input(), &QLineEdit::textChanged, palette, ring);
    // The field got its text before the connection was made, so the first ring has to be set by
    // hand.
    ring();
    content->fields()->addWidget(palette);
    FormTextField* sort = content->addField(l10n.platformsSortOrder(),
                                            QString::number(category ? category->sortOrder : 0), "categorySortOrder");
    sort->input()->setInputMethodHints(Qt::ImhDigitsOnly);
    auto* residual = new SwitchRow(l10n.taxonomyResidual(), {}, category ? category->isResidual : false);
    residual->setObjectName("categoryResidual");
    content->fields()->addWidget(residual);
    QPointer<ProviderContainer> container(&this->container());
    // Holds what the fields cannot change, the taxonomy and the id. It is captured by value, so
    // the form does not depend on the records passed in.
    TaxonomyCategoryInput base;
    base.taxonomyId = taxonomy.id;
    if (category) base.id = category->id;
    content->setSave([container, base, name, parent, color, sort, residual]() -> std::optional<QFuture<void>> {
        const QString trimmed = name->text().trimmed();
        if (trimmed.isEmpty() || !container) return std::nullopt;
        // Each attempt starts from a fresh copy, so a parent chosen in an attempt that failed does
        // not linger after the user goes back to none.
        TaxonomyCategoryInput input = base;
        input.name = trimmed.toStdString();
        const QString parentId = parent->value();
        if (!parentId.isEmpty()) input.parentId = parentId.toStdString();
        // The colour is passed on as typed; an empty field gives an empty string.
        input.color = color->text().toStdString();
        input.sortOrder = parseTaxonomySortOrder(sort->text());
        input.isResidual = residual->value();
        return continueOn(taxonomyRepo(*container)->saveCategory(input), name, [](const TaxonomyCategoryRecord&) {});
    });
    // Saving a category leaves the list of taxonomies as it is, so only the categories are read
    // again.
    showForm(content, name, false, true);
}

// Works as moveTaxonomy does, but for the categories read: -1 is up, 1 is down, and the list is
// read again in either outcome.
void TaxonomyPage::moveCategory(const std::string& id, int offset) {
    QPointer<TaxonomyPage> self(this);
    whenFinished(taxonomyRepo(container())->moveCategory(id, offset), this, [self](const QFuture<void>&) {
        if (self) self->refresh(false, true);
    });
}

// Offers the other categories of the same taxonomy, in the order of data_. The category itself is
// left out, since moving assignments onto it would change nothing.
std::vector<TaxonomyCategoryRecord> TaxonomyPage::migrationCandidates(const TaxonomyCategoryRecord& category) const {
    std::vector<TaxonomyCategoryRecord> out;
    for (const auto& c : data_.categories)
        if (c.taxonomyId == category.taxonomyId && c.id != category.id) out.push_back(c);
    return out;
}

// Two waits follow one another: for the user's choice, then for the write. Closing the picker
// without a choice ends it with no write. The category itself stays; only its assignments go to
// the target.
void TaxonomyPage::migrateCategory(const TaxonomyCategoryRecord& category) {
    QPointer<TaxonomyPage> self(this);
    whenFinished(showMigrationTargetPicker(this, migrationCandidates(category), QString::fromStdString(category.name)), this,
                 [self, category](const QFuture<std::optional<TaxonomyCategoryRecord>>& picked) {
                     if (!self || !picked.result()) return;
                     // The container is read from the page again here, after the null check,
                     // because the dialog may have been open for a long time.
                     auto moved = taxonomyRepo(self->container())->migrateCategoryAssignments(category.id, picked.result()->id);
                     whenFinished(moved, self, [self](const QFuture<int>& done) {
                         if (!self) return;
                         int count = 0;
                         try {
                             count = done.result();
                         } catch (...) {
                             AppSnackbar::show(self, failureText(std::current_exception()), true);
                             return;
                         }
                         self->refresh(false, true);
                         AppSnackbar::show(self, l10nOrEnglish(self).taxonomyMigrateDone(count));
                     });
                 });
}

// Deletes at once when nothing is assigned to the category. Otherwise the user first picks another
// category, the assignments move there, and only then is this one deleted. With 0 assignments the
// path is count, delete; with 3 it is count, picker, migrate, delete. Closing the picker or a
// failure along the way ends the chain before the delete.
void TaxonomyPage::deleteCategory(const TaxonomyCategoryRecord& category) {
    QPointer<TaxonomyPage> self(this);
    // The steps share this one pointer, which keeps the repository alive between them.
    auto repo = taxonomyRepo(container());
    // One message for a failed count, migration or delete. It takes the error as an argument so
    // that each catch block can pass its own.
    const auto blocked = [self](const std::exception_ptr& error) {
        if (self)
            AppSnackbar::show(self, l10nOrEnglish(self).taxonomyCategoryDeleteBlocked() + u' ' + failureText(error), true);
    };
    // The last step of both paths, so it is written once. It copies the id, because `category` is
    // a reference that may be gone when the count arrives.
    const auto remove = [self, repo, blocked, id = category.id] {
        whenFinished(repo->deleteCategory(id), self, [self, blocked](const QFuture<void>& done) {
            if (!self) return;
            try {
                QFuture<void>(done).waitForFinished();
            } catch (...) {
                blocked(std::current_exception());
                return;
            }
            self->refresh(false, true);
        });
    };
    whenFinished(repo->categoryAssignmentCount(category.id), this,
                 [self, repo, blocked, remove, category](const QFuture<int>& counted) {
                     if (!self) return;
                     int count = 0;
                     try {
                         // A count that cannot be had stops the delete, as it would not be known
                         // whether assignments are at stake.
                         count = counted.result();
                     } catch (...) {
                         blocked(std::current_exception());
                         return;
                     }
                     if (count <= 0) return remove();
                     // The candidates are taken from data_ as it is now, after the count. If this
                     // is the taxonomy's only category, the picker has none to offer and the
                     // delete cannot go on.
                     whenFinished(
                         showMigrationTargetPicker(self, self->migrationCandidates(category),
                                                   QString::fromStdString(category.name)),
                         self, [self, repo, blocked, remove, category](const QFuture<std::optional<TaxonomyCategoryRecord>>& picked) {
                             if (!self || !picked.result()) return;
                             whenFinished(repo->migrateCategoryAssignments(category.id, picked.result()->id), self,
                                          [blocked, remove](const QFuture<int>& moved) {
                                              try {
                                                  // Rethrows a failed migration without blocking. The
                                                  // delete must wait for this point, because until
                                                  // then assignments may still refer to the category.
                                                  QFuture<int>(moved).waitForFinished();
                                              } catch (...) {
                                                  blocked(std::current_exception());
                                                  return;
                                              }
                                              remove();
                                          });
                         });
                 });
}

}  // namespace qv
