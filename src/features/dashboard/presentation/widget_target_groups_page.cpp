/*
 * Builds the target group screen of the dashboard and the editor tile that opens it. With a filter
 * the page is a picker: a card's select button or a confirmed new id goes through select(), which
 * reports the id and then closes the page; without a filter the same list is read-only. The list
 * widget watches the groups, assets and accounts and rebuilds its rows from them, each card
 * showing a preview made from the group and the first widget that uses it. The tile watches the
 * same groups provider for its count, opens the picker over its window and passes the chosen id to
 * its own callback.
 */
#include "core/widgets/bare_layout.h"
#include "core/widgets/elided_text.h"
#include "features/dashboard/presentation/widget_target_groups_page.h"

#include "core/async/async_value.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/ids/uuid.h"
#include "core/localization/l10n_ext.h"
#include "core/text/strings.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/grouped_section.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/overlay_host.h"
#include "core/widgets/theme.h"
#include "features/dashboard/application/dashboard_target_groups_provider.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/holdings_data/dashboard_widget_preview_data.h"
#include "features/dashboard/presentation/dashboard_widget_preview.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/message_args.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/asset_providers.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {

namespace {

// Given to the page's push callback when the sync banner is clicked; the page does not navigate by
// itself.
constexpr const char* kSyncLocation = "/settings/data-sync";

// Plain text format keeps ids and translated strings literal: QLabel would otherwise guess, and
// could render something like "<b>" as markup.
QLabel* groupText(const QString& text, QWidget* parent, TextStyle style, TextColor color = TextColor::onSurface) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    setTextStyle(label, style);
    setTextColor(label, color);
    return label;
}

// A type that is not registered, or is registered without a title function, shows its raw type
// string, so a heading is not left blank.
QString typeTitle(const AppLocalizations& l10n, const std::string& type) {
    const auto* d = dashboardWidgetRegistry().find(type);
    return d && d->title ? d->title(l10n) : QString::fromStdString(type);
}

// The asset case leaves the switch and shares the final return, which also covers a value outside
// the enum. Without a default branch, compilers that check enum switches can point here when a
// grouping is added.
QString weightGroupingLabel(const AppLocalizations& l10n, HoldingsWeightGrouping grouping) {
    switch (grouping) {
        case HoldingsWeightGrouping::account: return l10n.dashboardHoldingsWeightGroupAccount();
        case HoldingsWeightGrouping::risk: return l10n.dashboardHoldingsWeightGroupRisk();
        case HoldingsWeightGrouping::asset: break;
    }
    return l10n.dashboardHoldingsWeightGroupAsset();
}

// The instance a card previews: the group's type at its largest offered size, looking like the first
// widget that uses the group.
DashboardWidgetInstance previewInstanceOf(const DashboardTargetGroup& group, const DashboardWidgetDefinition& d) {
    // The group's logical id serves as both ids of the instance, as the preview need not
    // correspond to a widget placed on a tab.
    DashboardWidgetInstance instance;
    instance.id = group.logicalId;
    instance.logicalId = group.logicalId;
    instance.type = group.spec.type;
    // Large is tried first, then medium, then the type's default. A type that supports small and
    // medium but not large is therefore previewed at medium.
    const DashboardWidgetSize size = d.supports(DashboardWidgetSize::large)    ? DashboardWidgetSize::large
                                     : d.supports(DashboardWidgetSize::medium) ? DashboardWidgetSize::medium
                                                                               : d.defaultSize;
    instance.size = std::string(storageName(size));
    instance.updatedAt = group.updatedAt();
    // The props are layered, and later layers win: the type's defaults, then the first usage's
    // props, then the group's own grouping.
    DashboardJson props = d.defaultProps ? d.defaultProps() : DashboardJson::object();
    // The keyed writes below need an object, so defaults of another JSON kind are replaced by an
    // empty one.
    if (!props.is_object()) props = DashboardJson::object();
    // Only the first usage lends its look. A group that no widget uses keeps the default props and
    // sets neither accent color nor data source.
    if (!group.usages.empty()) {
        const auto& used = group.usages.front().widget;
        instance.accentColor = used.accentColor;
        instance.dataSource = used.dataSource;
        if (used.props.is_object())
            for (const auto& [key, value] : used.props.items()) props[key] = value;
    }
    // Written last so that the preview follows the group: if the first usage still says "asset"
    // while the group's spec says risk, risk is what the card shows.
    if (group.spec.grouping) props["grouping"] = std::string(storageName(*group.spec.grouping));
    instance.props = std::move(props);
    return instance;
}

// One group: id, summary, the select action in picker mode, and the live preview of its type.
QWidget* targetGroupCard(const DashboardTargetGroup& group, bool picker, bool current,
                         const std::function<void(const std::string&)>& select,
                         std::shared_ptr<const DashboardWidgetPreviewData> previewData, QWidget* parent) {
    // Returns null for a type the registry does not know; the caller has to check, and leaves such
    // a group out.
    const auto* d = dashboardWidgetRegistry().find(group.spec.type);
    if (!d) return nullptr;
    const AppLocalizations& l10n = l10nOrEnglish(parent);
    const ColorScheme& c = Theme::of(parent).colors;
    auto* card = new QFrame(parent);
    card->setObjectName("targetGroupCard");
    card->setProperty("groupId", QString::fromStdString(group.logicalId));
    card->setAttribute(Qt::WA_StyledBackground);
    // The selector names the card's object name, so the border and radius are not inherited by the
    // frames and labels inside it. The group in use gets a 2 px border in the primary color, the
    // others 1 px in the outline variant.
    card->setStyleSheet(QStringLiteral("QFrame#targetGroupCard { background: %1; border: %2px solid %3; border-radius: 16px; }")
                            .arg(cssColor(c.surface))
                            .arg(current ? 2 : 1)
                            .arg(cssColor(current ? c.primary : c.outlineVariant)));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(spacing::lg, spacing::md, spacing::lg, spacing::lg);
    column->setSpacing(spacing::sm);

    auto* header = new QHBoxLayout;
    header->setSpacing(spacing::md);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    const QString id = QString::fromStdString(group.logicalId);
    auto* title = groupText(id, card, TextStyle::titleSmall);
    title->setObjectName("targetGroupId");
    title->setStyleSheet(QStringLiteral("font-weight: 700;"));
    title->setToolTip(id);
    title->setMinimumWidth(40);
    // With the Ignored policy the layout disregards the title's own width hint, so a long id
    // cannot widen the card; the minimum of 40 px keeps it from collapsing entirely.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(title);
    // The grouping appears only when the spec has one. A detail group with two targets and no
    // usage reads "2 targets · No linked component" in English.
    QStringList parts;
    if (group.spec.grouping) parts << weightGroupingLabel(l10n, *group.spec.grouping);
    parts << l10n.widgetTargetGroupTargetCount(static_cast<qint64>(group.targets.size()));
    parts << (group.usages.empty() ? l10n.widgetTargetGroupOrphan()
                                   : l10n.widgetTargetGroupSharedBy(static_cast<qint64>(group.usages.size())));
    auto* summary = groupText(parts.join(QStringLiteral(" · ")), card, TextStyle::bodySmall, TextColor::onSurfaceVariant);
    summary->setObjectName("targetGroupSummary");
    summary->setWordWrap(true);
    texts->addWidget(summary);
    header->addLayout(texts, 1);
    if (picker) {
        // The chip is checked and disabled: it marks the group in use and offers no way to select
        // it again.
        if (current) {
            auto* chip = new Chip(l10n.widgetTargetGroupCurrent(), card);
            chip->setObjectName("target_group_current");
            chip->setCheckable(true);
            chip->setChecked(true);
            chip->setEnabled(false);
            header->addWidget(chip, 0, Qt::AlignVCenter);
        } else {
            QPushButton* button = createButton(l10n.widgetTargetGroupSelect(), ButtonVariant::tonal, {}, card);
            button->setObjectName(QStringLiteral("target_group_select_") + id);
            // The click comes long after this function has returned, so the lambda holds its own
            // copy of the id instead of the reference to the caller's group. With the card as
            // context, the connection ends when the card is destroyed.
            const std::string groupId = group.logicalId;
            QObject::connect(button, &QPushButton::clicked, card, [select, groupId] { select(groupId); });
            header->addWidget(button, 0, Qt::AlignVCenter);
        }
    }
    column->addLayout(header);
    // Elide the id in the room the header leaves.
    title->setText(elideAtWordBoundary(id, QFontMetrics(title->font()), 320));

    auto* line = new QFrame(card);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(cssColor(c.outlineVariant)));
    column->addWidget(line);

    DashboardWidgetPreview::Options options;
    // Tab and orientation come from the first usage, the same one that lends its look to the
    // instance. An unused group has neither and falls back to a fixed tab id and portrait.
    const auto* usage = group.usages.empty() ? nullptr : &group.usages.front();
    options.tabId = usage ? usage->tabId : "target-groups";
    options.orientation = usage ? usage->orientation : DashboardOrientation::portrait;
    options.maxWidth = 360;
    options.cellExtent = 72;
    options.interactive = true;
    options.previewData = std::move(previewData);
    auto* preview = new DashboardWidgetPreview(*d, previewInstanceOf(group, *d), options, card);
    preview->setObjectName("targetGroupPreview");
    column->addWidget(preview, 0, Qt::AlignHCenter);
    return card;
}

// The sync hint, the empty text or the sections of cards; follows the groups, assets and accounts.
class TargetGroupList : public ConsumerWidget {
public:
    // The scroll column is created once here; build() replaces only its rows.
    TargetGroupList(std::optional<WidgetTargetGroupFilter> filter, std::function<void(const std::string&)> select,
                    std::function<void()> openSync, QWidget* parent)
        : ConsumerWidget(parent), filter_(std::move(filter)), select_(std::move(select)), openSync_(std::move(openSync)) {
        auto* layout = bareColumn(this);
        column_ = new ScrollColumn(760, spacing::xl, this);
        layout->addWidget(column_);
    }

protected:
    // Runs again when a watched provider changes. The three watches come before the early return
    // for an empty list, so that the list depends on the same providers whether or not it has
    // groups to show.
    void build() override {
        auto groups = watch(dashboardTargetGroupsProvider);
        const auto assetsValue = watch(assetsProvider);
        const auto accountsValue = watch(allAccountsProvider);
        // While assets or accounts have no value the previews are built from empty vectors, so the
        // cards do not wait for that data.
        const std::vector<AssetRecord> assets =
            assetsValue.valueOrNull() ? *assetsValue.valueOrNull() : std::vector<AssetRecord>{};
        const std::vector<AccountRecord> accounts =
            accountsValue.valueOrNull() ? *accountsValue.valueOrNull() : std::vector<AccountRecord>{};
        const AppLocalizations& l10n = l10nOrEnglish(this);
        if (filter_) {
            // Erases from the local copy, so the provider's groups stay whole for other watchers
            // such as the tile.
            std::erase_if(groups, [&](const DashboardTargetGroup& g) { return !g.matches(filter_->type, filter_->grouping); });
        }
        QList<QWidget*> rows;
        // The hint is added before the empty check and so stays reachable when there are no
        // groups.
        rows << syncHint(l10n);
        if (groups.empty()) {
            // The wording tells two cases apart: in the picker there may be groups that merely
            // fail the filter, while in the overview there are none at all.
            auto* empty = groupText(filter_ ? l10n.widgetTargetGroupNoMatch() : l10n.widgetTargetGroupEmpty(), this,
                                    TextStyle::bodyMedium, TextColor::onSurfaceVariant);
            empty->setObjectName("targetGroupEmpty");
            empty->setAlignment(Qt::AlignCenter);
            empty->setWordWrap(true);
            empty->setMinimumHeight(160);
            rows << empty;
            column_->setRows(rows);
            return;
        }
        if (filter_) {
            const QString title = typeTitle(l10n, filter_->type);
            const QString groupingLabel = filter_->grouping ? weightGroupingLabel(l10n, *filter_->grouping) : QString();
            const QString text = filter_->grouping
                                     ? l10n.widgetTargetGroupFilterTypeGrouping(QStringView(title), QStringView(groupingLabel))
                                     : l10n.widgetTargetGroupFilterType(QStringView(title));
            auto* line = groupText(text, this, TextStyle::bodyMedium, TextColor::onSurfaceVariant);
            line->setObjectName("targetGroupFilterLine");
            line->setWordWrap(true);
            rows << line;
        }
        // Fixes the section order: the three holdings types first, then other types in the order
        // they first occur among the groups. With groups of the types weight, detail and weight,
        // the sections are detail and weight; the P&L type yields no cards and is skipped.
        std::vector<std::string> order{kHoldingsDetailWidgetType, kHoldingsPnlWidgetType, kHoldingsWeightWidgetType};
        for (const auto& g : groups)
            if (std::find(order.begin(), order.end(), g.spec.type) == order.end()) order.push_back(g.spec.type);
        for (const std::string& type : order) {
            QList<QWidget*> cards;
            for (const auto& g : groups) {
                if (g.spec.type != type) continue;
                // Needs a filter with a current id, so no card is marked in the read-only
                // overview.
                const bool current = filter_ && filter_->currentId && *filter_->currentId == g.logicalId;
                // The data is built for this one group and shared as const, so the preview can
                // keep it after build() has returned.
                auto data = std::make_shared<const DashboardWidgetPreviewData>(buildTargetGroupPreviewData(accounts, assets, g));
                // A null card means an unregistered type. It is not added, because the rows should
                // hold real widgets only.
                if (QWidget* card = targetGroupCard(g, filter_.has_value(), current, select_, std::move(data), this))
                    cards << card;
            }
            // The header is created after the cards, so a type whose groups gave no card leaves no
            // lone heading behind.
            if (cards.isEmpty()) continue;
            rows << new AppSectionHeader(typeTitle(l10n, type), this);
            rows << cards;
        }
        column_->setRows(rows);
    }

private:
    QWidget* syncHint(const AppLocalizations& l10n) {
        const ColorScheme& c = Theme::of(this).colors;
        auto* banner = new QPushButton(this);
        banner->setObjectName("target_group_sync_hint");
        banner->setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(banner);
        row->setContentsMargins(spacing::lg, spacing::md, spacing::md, spacing::md);
        row->setSpacing(spacing::md);
        auto* icon = new QLabel(banner);
        icon->setPixmap(material_icons::icon("sync", c.primary).pixmap(22, 22));
        row->addWidget(icon, 0, Qt::AlignVCenter);
        auto* text = groupText(l10n.widgetTargetGroupSyncHint(), banner, TextStyle::bodyMedium);
        text->setWordWrap(true);
        // The label covers much of the button; letting mouse events through makes a click on the
        // text count as a click on the banner.
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(text, 1);
        auto* chevron = new QLabel(banner);
        chevron->setPixmap(material_icons::icon("chevron_right", c.onSurfaceVariant).pixmap(20, 20));
        row->addWidget(chevron, 0, Qt::AlignVCenter);
        banner->setMinimumHeight(64);
        banner->setStyleSheet(QStringLiteral("QPushButton#target_group_sync_hint { background: %1; border: none; "
                                             "border-radius: 12px; text-align: left; }"
                                             "QPushButton#target_group_sync_hint:hover { background: %2; }")
                                  .arg(cssColor(c.secondaryContainer), cssColor(c.primaryContainer)));
        connect(banner, &QPushButton::clicked, this, [this] {
            if (openSync_) openSync_();
        });
        // The label wraps: let the banner grow with it.
        banner->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        // The height is computed for an assumed text width of 560 px and does not follow later
        // resizes. It takes the text height plus the top and bottom margins, but at least 64: a
        // sum of 50 gives 64, a sum of 90 gives 90.
        banner->setMinimumHeight(std::max(64, text->heightForWidth(560) + 2 * spacing::md));
        return banner;
    }

    std::optional<WidgetTargetGroupFilter> filter_;
    // Called without a null check by the select buttons, so it must hold a callable in picker
    // mode; the page passes a lambda in both modes.
    std::function<void(const std::string&)> select_;
    std::function<void()> openSync_;
    ScrollColumn* column_ = nullptr;
};

}  // namespace

WidgetTargetGroupsPage::WidgetTargetGroupsPage(std::optional<WidgetTargetGroupFilter> filter,
                                               std::function<void(const std::string&)> push, QWidget* parent)
    : QWidget(parent), filter_(std::move(filter)), push_(std::move(push)) {
    setObjectName("WidgetTargetGroupsPage");
    setAttribute(Qt::WA_StyledBackground);
    const AppLocalizations& l10n = l10nOrEnglish(parent);
    // The list's callbacks hold a guarded pointer, which turns null when the page is destroyed, so
    // a late call does nothing.
    QPointer<WidgetTargetGroupsPage> self(this);
    auto* list = new TargetGroupList(
        filter_, [self](const std::string& id) { if (self) self->select(id); },
        [self] {
            if (self && self->push_) self->push_(kSyncLocation);
        },
        nullptr);
    QList<QWidget*> actions;
    // Creating needs the filter's type and grouping to form an id, so the action is offered in
    // picker mode only.
    if (filter_) {
        QPushButton* create = createButton(l10n.widgetTargetGroupNew(), ButtonVariant::text, "add");
        create->setObjectName("target_group_create");
        connect(create, &QPushButton::clicked, this, &WidgetTargetGroupsPage::createGroup);
        actions << create;
    }
    auto* page = new AppPage(filter_ ? l10n.widgetTargetGroupSelectTitle() : l10n.widgetTargetGroup(), list, actions);
    auto* layout = bareColumn(this);
    layout->addWidget(page);
}

// Ignored in the read-only overview. The id is reported before finish(), while the page is still
// in place; both handlers must leave the page alive, because members are read after they return.
void WidgetTargetGroupsPage::select(const std::string& groupId) {
    if (!filter_) return;
    if (onSelected) onSelected(groupId);
    finish();
}

// Makes an id and asks for confirmation. No target is stored here: a confirmed id takes the same
// route as an existing group, through select().
void WidgetTargetGroupsPage::createGroup() {
    if (!filter_) return;
    // Brings the grouping in line with the type. A weight filter without a grouping becomes asset,
    // a weight filter with risk stays risk, and any other type drops its grouping even if the
    // filter has one.
    std::optional<HoldingsWeightGrouping> grouping = filter_->grouping;
    if (!grouping && filter_->type == kHoldingsWeightWidgetType) grouping = HoldingsWeightGrouping::asset;
    if (filter_->type != kHoldingsWeightWidgetType) grouping.reset();
    // The id is fixed before the dialog opens, so the text shown, the copied text and the selected
    // id are the same. For a risk weight group it starts with "holdings_weight|risk|", followed by
    // the new UUID.
    const std::string id = WidgetTargetGroupSpec{filter_->type, newUuidV4(), grouping}.encode();

    const AppLocalizations& l10n = l10nOrEnglish(this);
    auto* content = new QWidget;
    content->setObjectName("targetGroupCreateContent");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::md);
    column->addWidget(AppDialog::titleLabel(l10n.widgetTargetGroupCreateTitle(), content));
    column->addWidget(AppDialog::messageLabel(l10n.widgetTargetGroupCreateMessage(), content));
    column->addWidget(groupText(l10n.widgetTargetGroupNewId(), content, TextStyle::labelMedium, TextColor::onSurfaceVariant));
    auto* idLabel = groupText(QString::fromStdString(id), content, TextStyle::bodyMedium);
    idLabel->setObjectName("target_group_new_id");
    idLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    idLabel->setWordWrap(true);
    column->addWidget(idLabel);
    auto* actions = new QHBoxLayout;
    QPushButton* copy = createButton(l10n.widgetTargetGroupCopyId(), ButtonVariant::text, "content_copy", content);
    copy->setObjectName("target_group_copy_id");
    QPushButton* cancel = createButton(l10n.commonCancel(), ButtonVariant::text, {}, content);
    cancel->setObjectName("target_group_create_cancel");
    QPushButton* confirm = createButton(l10n.widgetTargetGroupCreateConfirm(), ButtonVariant::filled, {}, content);
    confirm->setObjectName("target_group_create_confirm");
    actions->addWidget(copy);
    actions->addStretch(1);
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    column->addLayout(actions);

    AppDialog* dialog = AppDialog::show(this, content, {.barrierDismissible = true, .maxWidth = 520});
    dialog->setObjectName("TargetGroupCreateDialog");
    dialog->setAcceptButton(confirm);
    QPointer<AppDialog> guard(dialog);
    const QString text = QString::fromStdString(id);
    // Copying does not call done(), so the dialog stays open and the user can still confirm or
    // cancel.
    connect(copy, &QPushButton::clicked, dialog, [text] { QApplication::clipboard()->setText(text); });
    connect(cancel, &QPushButton::clicked, dialog, [guard] {
        if (guard) guard->done(false);
    });
    connect(confirm, &QPushButton::clicked, dialog, [guard] {
        if (guard) guard->done(true);
    });
    QPointer<WidgetTargetGroupsPage> self(this);
    // Only a valid, true result selects the id. Cancel sends false, and a close that carries no
    // value fails the isValid() test, so neither changes the widget's group.
    connect(dialog, &AppDialog::closed, this, [self, id](const QVariant& result) {
        if (self && result.isValid() && result.toBool()) self->select(id);
    });
}

void WidgetTargetGroupsPage::showOver(QWidget* context) {
    // Records that the page sits in an overlay, which makes finish() remove it. A page embedded by
    // its owner keeps this false and stays after a selection.
    overlaid_ = true;
    // The placement function returns the whole area it is given, so the page covers all of it
    // rather than floating like a dialog.
    OverlayHost::ensure(context)->insert(this, [](const QRect& area, const QWidget&) { return area; });
    setFocus();
}

// Calls onClose in both modes, then takes the page away only if showOver() put it up.
void WidgetTargetGroupsPage::finish() {
    if (onClose) onClose();
    if (!overlaid_) return;
    if (auto* host = OverlayHost::of(this); host && host->contains(this)) {
        host->remove(this);
    } else {
        // Reached when no host holds the page any more. Deletion is deferred because this usually
        // runs inside a click handler of one of the page's own buttons.
        deleteLater();
    }
}

WidgetTargetGroupTile::WidgetTargetGroupTile(std::string widgetType, std::optional<HoldingsWeightGrouping> grouping,
                                             std::optional<std::string> currentId,
                                             std::function<void(const std::string&)> onChanged, QWidget* parent)
    : ConsumerWidget(parent),
      type_(std::move(widgetType)),
      grouping_(grouping),
      currentId_(std::move(currentId)),
      onChanged_(std::move(onChanged)) {
    setObjectName("WidgetTargetGroupTile");
    // Strong focus lets the tile be reached by Tab as well as by click, which keyPressEvent()
    // needs to open the picker from the keyboard.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    const AppLocalizations& l10n = l10nOrEnglish(parent);
    const ColorScheme& c = Theme::of(parent).colors;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(spacing::lg, spacing::md, spacing::md, spacing::md);
    row->setSpacing(spacing::lg);
    auto* icon = new QLabel(this);
    icon->setPixmap(material_icons::icon("track_changes", c.onSurfaceVariant).pixmap(22, 22));
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(groupText(l10n.widgetTargetGroup(), this, TextStyle::bodyLarge));
    // Starts empty; build() fills it once the count is known.
    subtitle_ = groupText({}, this, TextStyle::bodySmall, TextColor::onSurfaceVariant);
    subtitle_->setObjectName("targetGroupTileSubtitle");
    subtitle_->setWordWrap(true);
    // Room for two lines of text plus 2 px: with a line spacing of 16 the limit is 34. Longer
    // hints are cut off rather than making the tile taller.
    subtitle_->setMaximumHeight(QFontMetrics(subtitle_->font()).lineSpacing() * 2 + 2);
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);
    auto* chevron = new QLabel(this);
    chevron->setPixmap(material_icons::icon("chevron_right", c.onSurfaceVariant).pixmap(20, 20));
    row->addWidget(chevron, 0, Qt::AlignVCenter);
}

void WidgetTargetGroupTile::build() {
    const auto groups = watch(dashboardTargetGroupsProvider);
    // The id is trimmed before the lookup, so " holdings_detail|core-1 " finds the group
    // "holdings_detail|core-1". A missing or blank id skips the search.
    const std::string id = currentId_ ? trim(*currentId_) : std::string();
    // Reset on each build, so the count falls back to 0 when the group is no longer among the
    // provider's groups.
    count_ = 0;
    if (!id.empty()) {
        const auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.logicalId == id; });
        if (it != groups.end()) count_ = static_cast<int>(it->targets.size());
    }
    const AppLocalizations& l10n = l10nOrEnglish(this);
    subtitle_->setText(l10n.widgetTargetGroupCurrentTargetCount(count_) + QStringLiteral(" · ") + l10n.widgetTargetGroupHint());
}

// The page is shown over the whole window and may outlive this tile, for instance if the editor
// closes first; the guarded pointer then drops the selection.
void WidgetTargetGroupTile::open() {
    auto* page = new WidgetTargetGroupsPage(WidgetTargetGroupFilter{type_, grouping_, currentId_});
    QPointer<WidgetTargetGroupTile> self(this);
    page->onSelected = [self](const std::string& id) {
        if (self && self->onChanged_) self->onChanged_(id);
    };
    page->showOver(window());
}

void WidgetTargetGroupTile::mouseReleaseEvent(QMouseEvent* event) {
    // Opens on release, and only inside the tile, so a user can press, drag away and let go
    // without opening the picker.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) open();
}

void WidgetTargetGroupTile::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        open();
        return;
    }
    // Other keys go to the base class, so its default handling still applies to them.
    ConsumerWidget::keyPressEvent(event);
}

}  // namespace qv
