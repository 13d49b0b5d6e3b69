#include "features/dashboard/presentation/widgets/quick_functions_dashboard_widget.h"

#include "core/localization/l10n_ext.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "features/dashboard/presentation/dashboard_accent.h"
#include "features/settings/presentation/base_currency_picker.h"
#include "l10n/generated/app_localizations.h"
#include "platform/security/app_lock_controller.h"

#include <QGridLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv {

using F = DashboardQuickFunction;

QString quickFunctionLabel(const AppLocalizations& l, F f) {
    switch (f) {
        case F::addTransaction: return l.dashboardQuickAddAction();
        case F::importActivities: return l.importTitle();
        case F::lockNow: return l.settingsLockNow();
        case F::accounts: return l.settingsAccounts();
        case F::baseCurrency: return l.settingsBaseCurrency();
        case F::dataSync: return l.dashboardDataSyncWidgetTitle();
        case F::mailRecords: return l.dashboardQuickFunctionsMailRecords();
        case F::parseMailText: break;
    }
    return l.dashboardQuickFunctionsParseMail();
}

const char* quickFunctionIcon(F f) {
    switch (f) {
        case F::addTransaction: return "edit_note";
        case F::importActivities: return "upload_file";
        case F::lockNow: return "lock_clock";
        case F::accounts: return "account_balance_wallet";
        case F::baseCurrency: return "currency_exchange";
        case F::dataSync: return "sync_alt";
        case F::mailRecords: return "mark_email_unread";
        case F::parseMailText: break;
    }
    return "auto_awesome";
}

namespace {

QString css(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

}  // namespace

QuickFunctionsDashboardWidget::QuickFunctionsDashboardWidget(DashboardWidgetBuildContext context, QWidget* parent)
    : ConsumerWidget(parent), context_(std::move(context)) {
    setObjectName("QuickFunctionsDashboardWidget");
    setAttribute(Qt::WA_StyledBackground);
    const QColor accent = dashboardAccentColor(parent, context_.instance.accentColor);
    QColor tint = accent;
    tint.setAlphaF(0.06);
    QColor border = accent;
    border.setAlphaF(0.35);
    setStyleSheet(QStringLiteral("#QuickFunctionsDashboardWidget { background: %1; border: 1px solid %2; "
                                 "border-radius: 16px; }")
                      .arg(css(tint), css(border)));
    auto* outer = new QVBoxLayout(this);
    const int margin = context_.size == DashboardWidgetSize::small ? 8 : 12;
    outer->setContentsMargins(margin, margin, margin, margin);
    grid_ = new QGridLayout;
    grid_->setSpacing(4);
    outer->addLayout(grid_);
    if (context_.isPreview) build();
}

void QuickFunctionsDashboardWidget::build() {
    bool lockEnabled = true;
    if (!context_.isPreview) {
        // Without a readable app lock (no lock service in this container) the lock counts as off.
        try {
            lockEnabled = watch(appLockControllerProvider).enabled;
        } catch (const std::exception&) {
            lockEnabled = false;
        }
    }
    if (shownLockEnabled_ == lockEnabled) return;
    shownLockEnabled_ = lockEnabled;
    while (auto* item = grid_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto& l = l10nOrEnglish(parentWidget() ? parentWidget() : this);
    const QColor accent = dashboardAccentColor(parentWidget(), context_.instance.accentColor);
    const auto functions = resolveQuickFunctions(context_.instance.props);
    if (functions.empty()) {
        auto* empty = new QLabel(l.dashboardQuickFunctionsEmpty(), this);
        empty->setObjectName("QuickFunctionsEmpty");
        empty->setTextFormat(Qt::PlainText);
        empty->setAlignment(Qt::AlignCenter);
        grid_->addWidget(empty, 0, 0, 2, 2);
        return;
    }
    for (std::size_t i = 0; i < kMaxQuickFunctions; ++i) {
        if (i >= functions.size()) {
            grid_->addWidget(new QWidget(this), static_cast<int>(i / 2), static_cast<int>(i % 2));
            continue;
        }
        const auto f = functions[i];
        const bool enabled = f != F::lockNow || lockEnabled;
        auto* cell = new QToolButton(this);
        cell->setObjectName(QString::fromLatin1("quick_functions_") + QString::fromUtf8(storedId(f).data()));
        cell->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        cell->setText(quickFunctionLabel(l, f));
        cell->setAccessibleName(quickFunctionLabel(l, f));
        cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        QColor colour = enabled ? accent : palette().color(QPalette::PlaceholderText);
        cell->setIcon(material_icons::icon(QString::fromLatin1(quickFunctionIcon(f)), colour));
        cell->setIconSize(QSize(24, 24));
        QColor text = colour;
        if (!enabled) text.setAlphaF(0.45);
        cell->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; font-weight: 600; }").arg(css(text)));
        if (!context_.isPreview)
            connect(cell, &QToolButton::clicked, this, [this, f] { tap(f); });
        else
            cell->setAttribute(Qt::WA_TransparentForMouseEvents);
        grid_->addWidget(cell, static_cast<int>(i / 2), static_cast<int>(i % 2));
    }
}

void QuickFunctionsDashboardWidget::tap(DashboardQuickFunction function) {
    if (context_.exitEditing) context_.exitEditing();
    const auto push = [this](const char* location) {
        if (context_.push) context_.push(location);
    };
    switch (function) {
        case F::addTransaction:
            if (context_.go) context_.go("/transactions/new");
            return;
        case F::importActivities: push("/transactions/import"); return;
        case F::lockNow: {
            auto lock = read(appLockControllerProvider.notifier());
            if (read(appLockControllerProvider).enabled)
                lock->lockNow();
            else
                AppSnackbar::show(this, l10nOrEnglish(this).dashboardQuickFunctionsLockNeedsAppLock());
            return;
        }
        case F::accounts: push("/settings/accounts"); return;
        case F::baseCurrency: showBaseCurrencyPicker(this, container()); return;
        case F::dataSync: push("/settings/data-sync"); return;
        case F::mailRecords: push("/settings/mail"); return;
        case F::parseMailText: push("/settings/mail/parse"); return;
    }
}

}  // namespace qv
