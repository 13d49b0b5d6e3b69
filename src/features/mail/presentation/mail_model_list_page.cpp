#include "features/mail/presentation/mail_model_list_page.h"

#include "core/widgets/elided_text.h"

#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/grouped_section.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/progress_spinner.h"
#include "features/mail/data/mail_model_repository.h"
#include "features/mail/domain/mail_model.h"
#include "features/mail/domain/models/system_models.h"
#include "features/mail/presentation/mail_model_editor_page.h"
#include "features/mail/presentation/mail_page_support.h"
#include "features/mail/presentation/mail_strings.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv {

struct MailModelListPage::State {
    std::vector<MailModel> userModels;
};

namespace {

QString joinedKeywords(const MailStrings& s, const MailModel& model) {
    if (model.keywords.empty()) return s.keywords(s.noKeywords());
    QStringList parts;
    for (const auto& k : model.keywords) parts << QString::fromStdString(k);
    return s.keywords(parts.join(QStringLiteral("、")));
}

// One model row: icon square, name and keywords, and a trailing control; clicking runs onTap when given.
class MailModelTile : public QWidget {
public:
    MailModelTile(const QString& icon, const QString& title, const QString& subtitle, QWidget* trailing,
                  std::function<void()> onTap, QWidget* parent = nullptr)
        : QWidget(parent), onTap_(std::move(onTap)) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 10, 12, 10);
        row->setSpacing(12);
        auto* badge = new QLabel(this);
        badge->setFixedSize(40, 40);
        badge->setAlignment(Qt::AlignCenter);
        badge->setPixmap(material_icons::icon(icon, badge).pixmap(22, 22));
        setKitRole(badge, "iconSquare");
        row->addWidget(badge);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name = new QLabel(this);
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        name->setText(elideAtWordBoundary(title, name->fontMetrics(), 420));
        name->setToolTip(title);
        auto* sub = new QLabel(subtitle, this);
        setKitRole(sub, "muted");
        sub->setTextFormat(Qt::PlainText);
        name->setTextFormat(Qt::PlainText);
        texts->addWidget(name);
        texts->addWidget(sub);
        row->addLayout(texts, 1);
        if (trailing) row->addWidget(trailing);
        if (onTap_) setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (onTap_ && event->button() == Qt::LeftButton) onTap_();
        QWidget::mouseReleaseEvent(event);
    }

private:
    std::function<void()> onTap_;
};

}  // namespace

MailModelListPage::MailModelListPage(QWidget* parent) : ConsumerWidget(parent), state_(std::make_unique<State>()) {
    setObjectName(QStringLiteral("MailModelListPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_);
}

MailModelListPage::~MailModelListPage() = default;

const std::vector<MailModel>& MailModelListPage::userModels() const { return state_->userModels; }

void MailModelListPage::build() {
    if (started_) return;
    started_ = true;
    const MailStrings s(l10nOrEnglish(this));
    auto* body = new ScrollColumn(760, 88);
    auto* fab = createExtendedFab(s.newModel(), QStringLiteral("add"));
    connect(fab, &QPushButton::clicked, this, [this] { openEditor(std::nullopt); });
    appPage_ = new AppPage(s.modelsTitle(), body, {}, fab);
    stack_->addWidget(appPage_);
    render();
    reload();
}

void MailModelListPage::reload() {
    std::shared_ptr<MailModelRepository> repo = container().read(mailModelRepositoryProvider);
    QPointer<MailModelListPage> self(this);
    whenMailDone(
        repo->readAll(), this,
        [self](const std::vector<MailModel>& models) {
            if (!self) return;
            self->state_->userModels = models;
            self->loading_ = false;
            self->render();
        },
        [](const MailFailure& failure) { qWarning().noquote() << "mail_models_read_failed:" << failure.message; });
}

void MailModelListPage::copyModel(const MailModel& model) {
    std::shared_ptr<MailModelRepository> repo = container().read(mailModelRepositoryProvider);
    QPointer<MailModelListPage> self(this);
    whenMailDone(
        repo->copySystem(model), this, [self](const MailModel&) { if (self) self->reload(); },
        [](const MailFailure& failure) { qWarning().noquote() << "mail_model_copy_failed:" << failure.message; });
}

void MailModelListPage::deleteModel(const MailModel& model) {
    const MailStrings s(l10nOrEnglish(this));
    QPointer<MailModelListPage> self(this);
    const std::string id = model.id;
    ConfirmDialogOptions options;
    options.confirmLabel = s.deleteAction();
    options.destructive = true;
    whenFinished(showConfirmDialog(this, s.deleteModelTitle(), s.deleteModelBody(QString::fromStdString(model.name)),
                                   options),
                 this, [self, id](const QFuture<bool>& answer) {
                     if (!self || answer.resultCount() == 0 || !answer.result()) return;
                     std::shared_ptr<MailModelRepository> repo =
                         self->container().read(mailModelRepositoryProvider);
                     whenMailDone(
                         repo->remove(id), self.data(), [self] { if (self) self->reload(); },
                         [](const MailFailure& failure) {
                             qWarning().noquote() << "mail_model_delete_failed:" << failure.message;
                         });
                 });
}

void MailModelListPage::openEditor(const std::optional<MailModel>& model) {
    if (editor_) return;
    QPointer<MailModelListPage> self(this);
    editor_ = new MailModelEditorPage(model, [self] {
        if (self) QMetaObject::invokeMethod(self, [self] { if (self) self->closeEditor(); }, Qt::QueuedConnection);
    });
    stack_->addWidget(editor_);
    stack_->setCurrentWidget(editor_);
}

bool MailModelListPage::handleBack() {
    if (!editor_) return false;
    editor_->close();
    return true;
}

void MailModelListPage::closeEditor() {
    if (!editor_) return;
    stack_->setCurrentWidget(appPage_);
    stack_->removeWidget(editor_);
    editor_->deleteLater();
    editor_ = nullptr;
    reload();
}

void MailModelListPage::render() {
    if (!appPage_) return;
    auto* column = static_cast<ScrollColumn*>(appPage_->body());
    const MailStrings s(l10nOrEnglish(this));
    QList<QWidget*> rows;
    if (loading_) {
        auto* holder = new QWidget;
        auto* l = new QHBoxLayout(holder);
        l->setContentsMargins(0, 48, 0, 0);
        l->addStretch();
        l->addWidget(new ProgressSpinner(36, holder));
        l->addStretch();
        rows << holder;
        column->setRows(rows);
        return;
    }

    auto* intro = new QFrame;
    setKitRole(intro, "tintedPanel");
    auto* introRow = new QHBoxLayout(intro);
    introRow->setContentsMargins(16, 12, 16, 12);
    auto* sparkle = new QLabel(intro);
    sparkle->setPixmap(material_icons::icon(QStringLiteral("auto_awesome"), sparkle).pixmap(20, 20));
    introRow->addWidget(sparkle, 0, Qt::AlignTop);
    auto* introText = new QLabel(s.modelsIntro(), intro);
    introText->setWordWrap(true);
    introRow->addWidget(introText, 1);
    rows << intro;

    rows << new AppSectionHeader(s.myModels());
    auto* mine = new AppGroupedSection;
    if (state_->userModels.empty()) {
        auto* empty = new QWidget;
        auto* l = new QVBoxLayout(empty);
        l->setContentsMargins(16, 24, 16, 24);
        l->setAlignment(Qt::AlignHCenter);
        auto* icon = new QLabel(empty);
        icon->setPixmap(material_icons::icon(QStringLiteral("tune"), icon).pixmap(32, 32));
        icon->setAlignment(Qt::AlignCenter);
        auto* title = new QLabel(s.emptyModelsTitle(), empty);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        title->setAlignment(Qt::AlignCenter);
        auto* text = new QLabel(s.emptyModelsBody(), empty);
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        setKitRole(text, "muted");
        auto* button = createButton(s.newModel(), ButtonVariant::outlined, QStringLiteral("add"), empty);
        button->setObjectName(QStringLiteral("emptyNewModel"));
        connect(button, &QPushButton::clicked, this, [this] { openEditor(std::nullopt); });
        l->addWidget(icon);
        l->addWidget(title);
        l->addWidget(text);
        l->addWidget(button, 0, Qt::AlignHCenter);
        mine->addRow(empty);
    } else {
        bool first = true;
        for (const MailModel& model : state_->userModels) {
            if (!first) mine->addRow(new AppGroupDivider);
            first = false;
            auto* menuButton = createIconButton(QStringLiteral("more_vert"), s.edit());
            menuButton->setPopupMode(QToolButton::InstantPopup);
            menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
            auto* menu = new QMenu(menuButton);
            menu->addAction(s.edit(), this, [this, model] { openEditor(model); })->setData(QStringLiteral("edit"));
            menu->addAction(s.deleteAction(), this, [this, model] { deleteModel(model); })
                ->setData(QStringLiteral("delete"));
            menuButton->setMenu(menu);
            auto* tile = new MailModelTile(QStringLiteral("tune"), QString::fromStdString(model.name),
                                           joinedKeywords(s, model), menuButton, [this, model] { openEditor(model); });
            tile->setObjectName(QStringLiteral("userModel_") + QString::fromStdString(model.id));
            mine->addRow(tile);
        }
    }
    rows << mine;

    rows << new AppSectionHeader(s.systemModels());
    auto* system = new AppGroupedSection;
    bool first = true;
    for (const MailModel& model : systemMailModels()) {
        if (!first) system->addRow(new AppGroupDivider);
        first = false;
        auto* copy = createButton(s.copyModel(), ButtonVariant::text);
        copy->setObjectName(QStringLiteral("copy_") + QString::fromStdString(model.id));
        connect(copy, &QPushButton::clicked, this, [this, model] { copyModel(model); });
        auto* tile = new MailModelTile(QStringLiteral("auto_awesome"), s.systemModelName(model.id, model.name),
                                       joinedKeywords(s, model), copy, {});
        tile->setObjectName(QStringLiteral("systemModel_") + QString::fromStdString(model.id));
        system->addRow(tile);
    }
    rows << system;
    column->setRows(rows);
}

}  // namespace qv
