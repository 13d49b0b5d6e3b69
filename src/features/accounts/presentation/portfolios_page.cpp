#include "features/accounts/presentation/portfolios_page.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/initials_avatar.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/grouped_section.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/state_message.h"
#include "core/widgets/theme.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/portfolio_repository.h"
#include "portfolio/presentation/page_actions.h"

#include <QFutureInterface>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv {
namespace {

// The name, description and colour of a portfolio; Save gives them trimmed, and does nothing while
// the name is blank.
class PortfolioPrompt : public QWidget {
public:
    PortfolioPrompt(const std::optional<PortfolioRecord>& portfolio, const AppLocalizations& l10n) {
        setObjectName("PortfolioPrompt");
        setMinimumWidth(420);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
        column->setSpacing(spacing::md);
        column->addWidget(AppDialog::titleLabel(portfolio ? l10n.commonEdit() : l10n.portfoliosAdd(), this));
        name_ = new FormTextField(l10n.accountsName(), this);
        name_->setObjectName("portfolioName");
        description_ = new FormTextField(l10n.portfoliosDescription(), this);
        description_->setObjectName("portfolioDescription");
        color_ = new FormTextField(l10n.portfoliosColor(), this);
        color_->setObjectName("portfolioColor");
        color_->setHint(QStringLiteral("#334155"));
        if (portfolio) {
            name_->setText(QString::fromStdString(portfolio->name));
            description_->setText(QString::fromStdString(portfolio->description.value_or("")));
            color_->setText(QString::fromStdString(portfolio->color.value_or("")));
        }
        for (FormTextField* f : {name_, description_, color_}) {
            column->addWidget(f);
            connect(f, &FormTextField::submitted, this, [this] { save(); });
        }
        auto* actions = new QHBoxLayout;
        actions->setSpacing(spacing::sm);
        actions->addStretch(1);
        QPushButton* cancel = createButton(l10n.commonCancel(), ButtonVariant::text, {}, this);
        cancel->setObjectName("portfolioCancel");
        QPushButton* save = createButton(l10n.commonSave(), ButtonVariant::filled, {}, this);
        save->setObjectName("portfolioSave");
        actions->addWidget(cancel);
        actions->addWidget(save);
        column->addSpacing(spacing::xs);
        column->addLayout(actions);
        connect(cancel, &QPushButton::clicked, this, [this] {
            if (auto* d = AppDialog::of(this)) d->done();
        });
        connect(save, &QPushButton::clicked, this, [this] { this->save(); });
    }

    void focusName() { name_->input()->setFocus(Qt::OtherFocusReason); }

private:
    void save() {
        const auto result = portfolioPromptResult(name_->text().toStdString(), description_->text().toStdString(),
                                                  color_->text().toStdString());
        if (!result) return;
        if (auto* d = AppDialog::of(this))
            d->done(QStringList{QString::fromStdString(result->color), QString::fromStdString(result->description),
                                QString::fromStdString(result->name)});
    }

    FormTextField* name_;
    FormTextField* description_;
    FormTextField* color_;
};

}  // namespace

QFuture<std::optional<PortfolioPromptResult>> promptPortfolio(QWidget* context,
                                                              const std::optional<PortfolioRecord>& portfolio) {
    auto* content = new PortfolioPrompt(portfolio, l10nOrEnglish(context));
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 440});
    content->focusName();
    QFutureInterface<std::optional<PortfolioPromptResult>> answer;
    answer.reportStarted();
    auto future = answer.future();
    QObject::connect(dialog, &AppDialog::closed, [answer](const QVariant& result) mutable {
        std::optional<PortfolioPromptResult> out;
        if (result.isValid()) {
            const QStringList parts = result.toStringList();
            if (parts.size() == 3)
                out = PortfolioPromptResult{parts[0].toStdString(), parts[1].toStdString(), parts[2].toStdString()};
        }
        answer.reportResult(out);
        answer.reportFinished();
    });
    return future;
}

PortfoliosPage::PortfoliosPage(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("PortfoliosPage");
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);
    view_ = new AsyncValueView<std::vector<PortfolioRecord>>(
        [this](const std::vector<PortfolioRecord>& rows, QWidget* previous) { return buildList(rows, previous); });
    view_->setObjectName("portfoliosView");
    view_->setOnRetry([this] { container().invalidate(portfoliosProvider); });
    QPushButton* fab = createExtendedFab(l10n.portfoliosAdd(), QStringLiteral("add"));
    fab->setObjectName("portfoliosAddButton");
    connect(fab, &QPushButton::clicked, this, [this] { create(); });
    appPage_ = AppPage::fill(this, l10n.portfoliosTitle(), view_, {}, fab);
}

void PortfoliosPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.portfoliosTitle());
    if (auto* fab = qobject_cast<QPushButton*>(appPage_->floatingActionButton())) fab->setText(l10n.portfoliosAdd());
    // Watched only so that a default portfolio exists once the page is shown.
    try {
        watch(defaultPortfolioProvider);
    } catch (...) {
    }
    try {
        view_->setValue(watch(portfoliosProvider));
    } catch (...) {
        view_->setValue(AsyncValue<std::vector<PortfolioRecord>>::error(std::current_exception()));
    }
}

QWidget* PortfoliosPage::buildList(const std::vector<PortfolioRecord>& portfolios, QWidget* previous) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    if (portfolios.empty()) {
        QPushButton* add = createButton(l10n.portfoliosAdd(), ButtonVariant::tonal, QStringLiteral("add"));
        add->setObjectName("portfoliosEmptyAdd");
        connect(add, &QPushButton::clicked, this, [this] { create(); });
        auto* empty = new EmptyState(l10n.portfoliosEmpty(), l10n.portfoliosTitle(), QStringLiteral("workspaces"), add);
        empty->setObjectName("portfoliosEmpty");
        return empty;
    }
    auto* list = qobject_cast<ScrollColumn*>(previous);
    if (!list) {
        list = new ScrollColumn;
        list->setObjectName("portfoliosList");
    }
    auto* card = new AppCard(QMargins(spacing::xs, spacing::xs, spacing::xs, spacing::xs));
    card->setObjectName("portfoliosCard");
    for (std::size_t i = 0; i < portfolios.size(); ++i) {
        const PortfolioRecord& p = portfolios[i];
        if (i > 0) card->addWidget(new AppGroupDivider);
        auto* row = new ListRow;
        row->setObjectName("portfolioRow");
        row->setProperty("portfolioId", QString::fromStdString(p.id));
        // The icon in the portfolio's colour on a pale disc of it; the theme's colours without one.
        auto* icon = new InitialsAvatar(40);
        icon->setObjectName("portfolioIcon");
        icon->setIcon(p.isDefault ? QStringLiteral("star") : QStringLiteral("workspaces"));
        if (const auto tint = portfolioColorOf(p.color)) icon->setColors(withOpacity(*tint, 0.16), *tint);
        row->setLeading(icon);
        row->setTitle(QString::fromStdString(p.name));
        // A description that is stored, even empty, keeps its line.
        row->setSubtitleShown(p.description.has_value());
        row->setSubtitle(QString::fromStdString(p.description.value_or("")));
        auto* trailing = new QWidget;
        auto* buttons = new QHBoxLayout(trailing);
        buttons->setContentsMargins(0, 0, 0, 0);
        buttons->setSpacing(0);
        QToolButton* edit = createIconButton(
            QStringLiteral("edit"), l10n.commonEdit(), "portfolioEdit", this, [this, p] { rename(p); }, trailing);
        buttons->addWidget(edit);
        if (!p.isDefault) {
            QToolButton* del = createIconButton(
                QStringLiteral("delete_outline"), l10n.commonDelete(), "portfolioDelete", this,
                [this, p] { remove(p); }, trailing);
            buttons->addWidget(del);
        }
        row->setTrailing(trailing);
        card->addWidget(row);
    }
    list->setRows({card});
    return list;
}

void PortfoliosPage::create() {
    QPointer<PortfoliosPage> self(this);
    whenFinished(promptPortfolio(this, std::nullopt), this,
                 [self](const QFuture<std::optional<PortfolioPromptResult>>& answer) {
                     const auto result = answer.result();
                     if (!self || !result) return;
                     auto done = continueOn(self->container().read(portfolioRepositoryProvider)
                                                ->create(result->name, result->description, result->color),
                                            self, [](const PortfolioRecord&) {});
                     whenFinished(done, self, [self](const QFuture<void>& finished) {
                         if (self && actionSucceeded(self->container(), finished, self))
                             self->container().invalidate(portfoliosProvider);
                     });
                 });
}

void PortfoliosPage::rename(const PortfolioRecord& portfolio) {
    QPointer<PortfoliosPage> self(this);
    whenFinished(promptPortfolio(this, portfolio), this,
                 [self, id = portfolio.id](const QFuture<std::optional<PortfolioPromptResult>>& answer) {
                     const auto result = answer.result();
                     if (!self || !result) return;
                     auto done = self->container().read(portfolioRepositoryProvider)
                                     ->updatePortfolio(id, result->color, result->description, result->name);
                     whenFinished(done, self, [self](const QFuture<void>& finished) {
                         if (self && actionSucceeded(self->container(), finished, self))
                             self->container().invalidate(portfoliosProvider);
                     });
                 });
}

void PortfoliosPage::remove(const PortfolioRecord& portfolio) {
    if (portfolio.isDefault) {
        AppSnackbar::show(this, l10nOrEnglish(this).portfoliosDeleteBlocked());
        return;
    }
    QPointer<PortfoliosPage> self(this);
    auto done = container().read(portfolioRepositoryProvider)->remove(portfolio.id);
    whenFinished(done, this, [self, id = portfolio.id](const QFuture<void>& finished) {
        if (!self || !actionSucceeded(self->container(), finished, self)) return;
        ProviderContainer& c = self->container();
        // Pages that looked at the deleted portfolio go back to all of them.
        if (c.read(selectedPortfolioProvider) == std::optional<std::string>(id))
            c.read(selectedPortfolioProvider.notifier())->set(std::nullopt);
        c.invalidate(portfoliosProvider);
        c.invalidate(accountsProvider);
    });
}

}  // namespace qv
