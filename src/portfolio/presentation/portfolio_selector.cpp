/*
 * Mirrors the shared portfolio selection in a combo box. A user's choice is written to the
 * selection provider, and build() watches that provider and the portfolio list, then refills the
 * box from both. Each item carries its portfolio id as data, with an empty id for the entry that
 * covers all portfolios.
 */
#include "portfolio/presentation/portfolio_selector.h"

#include "core/localization/l10n_ext.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/portfolio_selection.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>

namespace qv {

PortfolioSelector::PortfolioSelector(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("PortfolioSelector");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    combo_ = new QComboBox(this);
    combo_->setObjectName("portfolioSelectorCombo");
    combo_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    combo_->setCursor(Qt::PointingHandCursor);
    row->addWidget(combo_, 0, Qt::AlignLeft);
    row->addStretch(1);
    setFocusProxy(combo_);
    // activated is emitted for a user's choice only, so refilling the box in build() does not
    // write the selection back.
    connect(combo_, &QComboBox::activated, this, [this](int index) {
        const QString id = combo_->itemData(index).toString();
        container().read(selectedPortfolioProvider.notifier())->set(
            id.isEmpty() ? std::nullopt : std::optional<std::string>(id.toStdString()));
    });
}

void PortfolioSelector::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    std::optional<std::vector<PortfolioRecord>> portfolios;
    // While the list is loading or cannot be read, portfolios stays empty and the box offers just
    // the first entry.
    try {
        if (const auto* rows = watch(portfoliosProvider).valueOrNull()) portfolios = *rows;
    } catch (...) {
    }
    const auto selected = watch(selectedPortfolioProvider);
    // Clearing and refilling moves the current index several times, and listeners of the box
    // should not see those steps.
    const QSignalBlocker block(combo_);
    combo_->clear();
    combo_->addItem(l10n.portfolioAll(), QString());
    if (portfolios)
        for (const auto& p : *portfolios) combo_->addItem(QString::fromStdString(p.name), QString::fromStdString(p.id));
    const auto shown = effectivePortfolioSelection(selected, portfolios);
    const int index = shown ? combo_->findData(QString::fromStdString(*shown)) : 0;
    // findData() gives -1 for an id that is not listed, which becomes 0, the entry for all
    // portfolios.
    combo_->setCurrentIndex(std::max(0, index));
    if (isStalePortfolioSelection(selected, portfolios)) {
        // The stored selection names a deleted portfolio: every page goes back to all portfolios.
        QPointer<PortfolioSelector> self(this);
        // Put off to the next turn of the event loop, because build() watches this provider and
        // should not change it while it is running.
        QTimer::singleShot(0, this, [self, stale = *selected] {
            if (!self) return;
            auto state = self->container().read(selectedPortfolioProvider.notifier());
            // Another choice may have been made since the reset was queued, so it is cleared only
            // if it is still the stale one. With several selectors open, the first reset wins and
            // the others find nothing to do.
            if (self->container().read(selectedPortfolioProvider) == stale) state->set(std::nullopt);
        });
    }
}

}  // namespace qv
