#include "core/widgets/elided_text.h"
#include "features/mail/presentation/mail_model_editor_parts.h"

#include "core/database/tables/account_records.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/forms/expandable_row.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/plain_text_label.h"
#include "core/widgets/theme.h"
#include "features/mail/presentation/mail_strings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {

namespace {

QString ruleSubtitle(const MailFieldRule& rule, const MailStrings& s) {
    if (rule.labels.empty()) return s.noKeywords();
    QStringList parts;
    for (const auto& l : rule.labels) parts << QString::fromStdString(l);
    return parts.join(QStringLiteral("、"));
}

// The frame of both mapping dialogs: a title, a focused text field, a drop-down and Cancel / Add. Add with a
// blank text does nothing.
AppDialog* showMappingDialog(QWidget* context, const QString& title, const QString& textLabel,
                             const QString& choiceLabel, const std::vector<LabelledDropdown::Entry>& choices,
                             const QString& objectName, MailMappingAdded onAdd) {
    const MailStrings s(l10nOrEnglish(context));
    auto* content = new QWidget;
    content->setObjectName(objectName);
    content->setMinimumWidth(380);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::md);
    column->addWidget(AppDialog::titleLabel(title, content));
    auto* text = new FormTextField(textLabel, content);
    text->setObjectName(QStringLiteral("mappingText"));
    column->addWidget(text);
    auto* choice = new LabelledDropdown(choiceLabel, content);
    choice->setObjectName(QStringLiteral("mappingChoice"));
    choice->setEntries(choices, choices.empty() ? QString() : choices.front().second);
    column->addWidget(choice);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(spacing::sm);
    actions->addStretch(1);
    QPushButton* cancel = createButton(s.cancel(), ButtonVariant::text, {}, content);
    cancel->setObjectName(QStringLiteral("mappingCancel"));
    QPushButton* add = createButton(s.addValue(), ButtonVariant::filled, {}, content);
    add->setObjectName(QStringLiteral("mappingAdd"));
    actions->addWidget(cancel);
    actions->addWidget(add);
    column->addLayout(actions);

    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 460});
    dialog->setAcceptButton(add);
    QPointer<AppDialog> guard(dialog);
    auto submit = [guard, text, choice] {
        const QString typed = text->text().trimmed();
        if (!guard || typed.isEmpty()) return;
        guard->done(QStringList{typed, choice->value()});
    };
    QObject::connect(add, &QPushButton::clicked, dialog, submit);
    QObject::connect(text, &FormTextField::submitted, dialog, submit);
    QObject::connect(cancel, &QPushButton::clicked, dialog, [guard] {
        if (guard) guard->done();
    });
    QPointer<QWidget> owner(context);
    QObject::connect(dialog, &AppDialog::closed, context, [owner, onAdd = std::move(onAdd)](const QVariant& result) {
        const QStringList pair = result.toStringList();
        if (!owner || pair.size() != 2) return;
        onAdd(pair[0].toStdString(), pair[1].toStdString());
    });
    text->input()->setFocus(Qt::OtherFocusReason);
    return dialog;
}

}  // namespace

MailStringListEditor::MailStringListEditor(const QString& title, Changed changed, QWidget* parent)
    : QWidget(parent), changed_(std::move(changed)) {
    const MailStrings s(l10nOrEnglish(parent));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::xs);
    column->addWidget(plainTextLabel(title, TextStyle::labelMedium, TextColor::onSurfaceVariant));
    chips_ = new QWidget(this);
    chips_->setObjectName(QStringLiteral("listValues"));
    chipLayout_ = new FlowLayout(chips_, spacing::xs, spacing::xs);
    chipLayout_->setContentsMargins(0, 0, 0, 0);
    chips_->hide();
    column->addWidget(chips_);
    auto* row = new QHBoxLayout;
    row->setSpacing(spacing::xs);
    input_ = new QLineEdit(this);
    input_->setObjectName(QStringLiteral("listInput"));
    input_->setPlaceholderText(title);
    auto* add = createIconButton(QStringLiteral("add"), s.addValue(), this);
    add->setObjectName(QStringLiteral("listAdd"));
    row->addWidget(input_, 1);
    row->addWidget(add);
    column->addLayout(row);
    connect(input_, &QLineEdit::returnPressed, this, &MailStringListEditor::addTyped);
    connect(add, &QToolButton::clicked, this, &MailStringListEditor::addTyped);
}

void MailStringListEditor::setValues(const std::vector<std::string>& values) {
    values_ = values;
    while (QLayoutItem* item = chipLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const MailStrings s(l10nOrEnglish(this));
    for (const auto& v : values_) {
        auto* chip = new Chip(QString::fromStdString(v), chips_);
        chip->setObjectName(QStringLiteral("listValue"));
        chip->setIconLigature(QStringLiteral("close"));
        chip->setToolTip(s.deleteAction());
        connect(chip, &Chip::clicked, this, [this, v] { remove(v); });
        chipLayout_->addWidget(chip);
    }
    chips_->setVisible(!values_.empty());
}

void MailStringListEditor::addTyped() {
    const std::string text = input_->text().trimmed().toStdString();
    if (text.empty() || std::find(values_.begin(), values_.end(), text) != values_.end()) return;
    std::vector<std::string> next = values_;
    next.push_back(text);
    input_->clear();
    if (changed_) changed_(std::move(next));
}

void MailStringListEditor::remove(const std::string& value) {
    std::vector<std::string> next;
    for (const auto& v : values_)
        if (v != value) next.push_back(v);
    if (changed_) changed_(std::move(next));
}

MailFieldRuleCard::MailFieldRuleCard(const std::string& key, const MailFieldRule& rule, Changed changed,
                                     QWidget* parent)
    : QFrame(parent), key_(key), changed_(std::move(changed)) {
    const MailStrings s(l10nOrEnglish(parent));
    setObjectName(QString::fromStdString("fieldRule_" + key));
    const ColorScheme& c = Theme::of(parent ? parent : this).colors;
    setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid %2; border-radius: 12px; }")
                      .arg(objectName(), cssColor(c.outlineVariant)));
    auto* body = new QWidget;
    auto* lists = new QVBoxLayout(body);
    lists->setContentsMargins(0, 0, 0, spacing::sm);
    lists->setSpacing(spacing::md);
    const auto report = [this](auto member) {
        return [this, member](std::vector<std::string> values) {
            MailFieldRule next = rule_;
            next.*member = std::move(values);
            if (changed_) changed_(key_, next);
        };
    };
    labels_ = new MailStringListEditor(s.labels(), report(&MailFieldRule::labels), body);
    labels_->setObjectName(QStringLiteral("ruleLabels"));
    excludeLabels_ = new MailStringListEditor(s.excludeLabels(), report(&MailFieldRule::excludeLabels), body);
    excludeLabels_->setObjectName(QStringLiteral("ruleExcludeLabels"));
    patterns_ = new MailStringListEditor(s.patterns(), report(&MailFieldRule::patterns), body);
    patterns_->setObjectName(QStringLiteral("rulePatterns"));
    lists->addWidget(labels_);
    lists->addWidget(excludeLabels_);
    lists->addWidget(patterns_);
    tile_ = new ExpandableRow(s.fieldLabel(key), body, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(spacing::md, 0, spacing::md, 0);
    layout->addWidget(tile_);
    setRule(rule);
}

void MailFieldRuleCard::setRule(const MailFieldRule& rule) {
    rule_ = rule;
    const MailStrings s(l10nOrEnglish(this));
    QString subtitle = ruleSubtitle(rule_, s);
    // Long label lists are cut rather than widening the column.
    subtitle = elideAtWordBoundary(subtitle, QFontMetrics(font()), 560);
    tile_->setSubtitle(subtitle);
    labels_->setValues(rule_.labels);
    excludeLabels_->setValues(rule_.excludeLabels);
    patterns_->setValues(rule_.patterns);
}

QFrame* mailEditorSection(const QString& title, const QString& hint, QWidget* content, QWidget* action) {
    auto* card = new QFrame;
    setKitRole(card, "card");
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(spacing::lg, spacing::md, spacing::lg, spacing::lg);
    column->setSpacing(spacing::sm);
    auto* head = new QHBoxLayout;
    head->setSpacing(spacing::sm);
    auto* heading = plainTextLabel(title, TextStyle::titleMedium);
    heading->setStyleSheet(QStringLiteral("font-weight: 700;"));
    head->addWidget(heading, 1);
    if (action) head->addWidget(action);
    column->addLayout(head);
    if (!hint.isEmpty()) {
        auto* h = plainTextLabel(hint, TextStyle::bodySmall, TextColor::onSurfaceVariant);
        h->setWordWrap(true);
        column->addWidget(h);
    }
    column->addWidget(content);
    return card;
}

AppDialog* showAddAccountMappingDialog(QWidget* context, const std::vector<AccountRecord>& accounts,
                                       MailMappingAdded onAdd) {
    const MailStrings s(l10nOrEnglish(context));
    std::vector<LabelledDropdown::Entry> entries;
    for (const auto& a : accounts)
        entries.emplace_back(QString::fromStdString(a.name) + QStringLiteral(" · ") + QString::fromStdString(a.currency),
                             QString::fromStdString(a.id));
    return showMappingDialog(context, s.addAccountMapping(), s.accountMappingKeyword(), s.fieldLabel("account"),
                             entries, QStringLiteral("MailAddAccountMappingDialog"), std::move(onAdd));
}

AppDialog* showAddActionMappingDialog(QWidget* context, const std::vector<std::string>& actions,
                                      MailMappingAdded onAdd) {
    const MailStrings s(l10nOrEnglish(context));
    std::vector<LabelledDropdown::Entry> entries;
    for (const auto& a : actions) entries.emplace_back(QString::fromStdString(a), QString::fromStdString(a));
    return showMappingDialog(context, s.addActionMapping(), s.mailActionText(), s.standardAction(), entries,
                             QStringLiteral("MailAddActionMappingDialog"), std::move(onAdd));
}

}  // namespace qv
