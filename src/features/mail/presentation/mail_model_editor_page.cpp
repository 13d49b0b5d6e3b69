#include "features/mail/presentation/mail_model_editor_page.h"

#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/grouped_section.h"
#include "core/widgets/kit_style.h"
#include "features/mail/data/mail_model_repository.h"
#include "features/mail/domain/mail_model.h"
#include "features/mail/presentation/mail_page_support.h"
#include "features/mail/presentation/mail_strings.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace qv {

struct MailModelEditorPage::State {
    std::optional<MailModel> original;
    std::string currencyCode = "USD";
    std::vector<std::pair<std::string, MailFieldRule>> fields;
    MailTextMap actionMap;
    MailTextMap accountMap;
};

namespace {

QString joinEntries(const std::vector<std::string>& values) {
    QStringList parts;
    for (const auto& v : values) parts << QString::fromStdString(v);
    return parts.join(QStringLiteral(", "));
}

std::string normalisedCurrency(const std::string& code) {
    const QString c = QString::fromStdString(code).trimmed().toUpper();
    return c.isEmpty() ? std::string("USD") : c.toStdString();
}

QWidget* editorSection(const QString& title, const QString& hint, const QList<QWidget*>& content) {
    auto* card = new QFrame;
    auto* l = new QVBoxLayout(card);
    l->setContentsMargins(16, 12, 16, 12);
    l->setSpacing(8);
    auto* heading = new QLabel(title, card);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    l->addWidget(heading);
    if (!hint.isEmpty()) {
        auto* h = new QLabel(hint, card);
        h->setWordWrap(true);
        setKitRole(h, "muted");
        l->addWidget(h);
    }
    for (QWidget* w : content) l->addWidget(w);
    return new AppListRowCard(card);
}

}  // namespace

MailModelEditorPage::MailModelEditorPage(std::optional<MailModel> model, std::function<void()> onClose,
                                         QWidget* parent)
    : ConsumerWidget(parent), state_(std::make_unique<State>()), onClose_(std::move(onClose)) {
    setObjectName(QStringLiteral("MailModelEditorPage"));
    if (model) {
        state_->currencyCode = normalisedCurrency(model->defaultCurrency);
        state_->fields = model->fields;
        state_->actionMap = model->actionMap;
        state_->accountMap = model->accountMap;
    }
    state_->original = std::move(model);
    const MailStrings s(l10nOrEnglish(this));
    name_ = new QLineEdit;
    name_->setObjectName(QStringLiteral("modelName"));
    keywords_ = new QLineEdit;
    keywords_->setObjectName(QStringLiteral("matchKeywords"));
    senders_ = new QLineEdit;
    senders_->setObjectName(QStringLiteral("senders"));
    currency_ = new QComboBox;
    currency_->setObjectName(QStringLiteral("defaultCurrency"));
    json_ = new QPlainTextEdit;
    json_->setObjectName(QStringLiteral("modelJson"));
    json_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    json_->setMinimumHeight(json_->fontMetrics().lineSpacing() * 12);
    json_->setMaximumHeight(json_->fontMetrics().lineSpacing() * 24 + 16);
    if (state_->original) {
        name_->setText(QString::fromStdString(state_->original->name));
        keywords_->setText(joinEntries(state_->original->keywords));
        senders_->setText(joinEntries(state_->original->senderPatterns));
        json_->setPlainText(QString::fromStdString(state_->original->encode()));
    }
    if (name_->text().isEmpty()) name_->setText(s.defaultModelName());
    setCurrency(state_->currencyCode);
    connect(currency_, &QComboBox::activated, this, [this](int index) {
        state_->currencyCode = currency_->itemText(index).toStdString();
        syncJson();
    });
    if (json_->toPlainText().isEmpty()) syncJson();

    saveButton_ = createButton(s.save(), ButtonVariant::text);
    saveButton_->setObjectName(QStringLiteral("saveModel"));
    connect(saveButton_, &QPushButton::clicked, this, &MailModelEditorPage::save);
    auto* back = createIconButton(QStringLiteral("arrow_back"), s.cancel());
    connect(back, &QToolButton::clicked, this, &MailModelEditorPage::close);

    auto* applyButton = createButton(s.applyJson(), ButtonVariant::tonal, QStringLiteral("check"));
    applyButton->setObjectName(QStringLiteral("applyJson"));
    connect(applyButton, &QPushButton::clicked, this, &MailModelEditorPage::applyJson);

    auto labelled = [](const QString& text, QWidget* field, const QString& hint = {}) {
        auto* box = new QWidget;
        auto* l = new QVBoxLayout(box);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(4);
        l->addWidget(new QLabel(text, box));
        l->addWidget(field);
        if (!hint.isEmpty()) {
            auto* h = new QLabel(hint, box);
            setKitRole(h, "muted");
            l->addWidget(h);
        }
        return box;
    };
    auto* body = new ScrollColumn(760, 24);
    body->setRows({
        editorSection(s.basicInfo(), {},
                      {labelled(s.modelName(), name_), labelled(s.matchKeywords(), keywords_, s.matchKeywordsHint()),
                       labelled(s.senders(), senders_), labelled(s.defaultCurrency(), currency_)}),
        editorSection(s.advancedJson(), s.fieldMappingHintText(), {json_, applyButton}),
    });
    appPage_ = new AppPage(state_->original ? s.editModelTitle() : s.newModelTitle(), body, {back, saveButton_});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(appPage_);
}

MailModelEditorPage::~MailModelEditorPage() = default;

void MailModelEditorPage::build() {}

const std::vector<std::string>& MailModelEditorPage::offeredCurrencies() {
    static const std::vector<std::string> codes{"USD", "HKD", "CNY", "EUR", "GBP", "JPY",
                                                "TWD", "KRW", "SGD", "AUD", "CAD"};
    return codes;
}

void MailModelEditorPage::setCurrency(const std::string& code) {
    state_->currencyCode = normalisedCurrency(code);
    currency_->clear();
    for (const auto& c : offeredCurrencies()) currency_->addItem(QString::fromStdString(c));
    const QString current = QString::fromStdString(state_->currencyCode);
    if (currency_->findText(current) < 0) currency_->addItem(current);
    currency_->setCurrentText(current);
}

std::vector<std::string> MailModelEditorPage::splitEntries(const QString& text) {
    static const QRegularExpression separators(QStringLiteral("[,，\\s]+"));
    std::vector<std::string> out;
    for (const QString& part : text.split(separators, Qt::SkipEmptyParts)) {
        const QString t = part.trimmed();
        if (!t.isEmpty()) out.push_back(t.toStdString());
    }
    return out;
}

MailModel MailModelEditorPage::buildModel() const {
    const MailStrings s(l10nOrEnglish(this));
    MailModel m;
    m.id = state_->original ? state_->original->id : std::string();
    const QString name = name_->text().trimmed();
    m.name = (name.isEmpty() ? s.defaultModelName() : name).toStdString();
    m.keywords = splitEntries(keywords_->text());
    m.senderPatterns = splitEntries(senders_->text());
    m.defaultCurrency = normalisedCurrency(state_->currencyCode);
    m.timezone.reset();
    m.fallbackToEmailTime = true;
    m.fields = state_->fields;
    m.actionMap = state_->actionMap;
    m.accountMap = state_->accountMap;
    m.isSystem = false;
    return m;
}

void MailModelEditorPage::syncJson() { json_->setPlainText(QString::fromStdString(buildModel().encode())); }

void MailModelEditorPage::applyJson() {
    const std::optional<MailModel> decoded = MailModel::tryDecode(json_->toPlainText().toStdString());
    if (!decoded) {
        AppSnackbar::show(this, MailStrings(l10nOrEnglish(this)).invalidJson(), true);
        return;
    }
    name_->setText(QString::fromStdString(decoded->name));
    keywords_->setText(joinEntries(decoded->keywords));
    senders_->setText(joinEntries(decoded->senderPatterns));
    setCurrency(decoded->defaultCurrency);
    state_->fields = decoded->fields;
    state_->actionMap = decoded->actionMap;
    state_->accountMap = decoded->accountMap;
    syncJson();
}

void MailModelEditorPage::save() {
    if (saving_) return;
    const MailStrings s(l10nOrEnglish(this));
    if (name_->text().trimmed().isEmpty()) {
        AppSnackbar::show(this, s.modelNameRequired(), true);
        return;
    }
    for (const auto& [key, rule] : state_->fields) {
        for (const auto& pattern : rule.patterns) {
            if (!QRegularExpression(QString::fromStdString(pattern)).isValid()) {
                AppSnackbar::show(this, s.invalidPattern() + QStringLiteral(": ") + QString::fromStdString(pattern),
                                  true);
                return;
            }
        }
    }
    saving_ = true;
    saveButton_->setEnabled(false);
    std::shared_ptr<MailModelRepository> repo = container().read(mailModelRepositoryProvider);
    QPointer<MailModelEditorPage> self(this);
    whenMailDone(
        repo->save(buildModel()), this,
        [self](const MailModel& stored) {
            if (!self) return;
            self->json_->setPlainText(QString::fromStdString(stored.encode()));
            self->close();
        },
        [self](const MailFailure& failure) {
            if (!self) return;
            self->saving_ = false;
            self->saveButton_->setEnabled(true);
            AppSnackbar::show(self, failure.message, true);
        });
}

void MailModelEditorPage::close() {
    if (closed_) return;
    closed_ = true;
    if (onClose_) onClose_();
}

}  // namespace qv
