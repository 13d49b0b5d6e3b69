/*
 * Shows the system mailbox and its mails, and lets the user filter, page through, select and mark
 * them. The constructor builds the lasting widgets once, and render later switches between
 * spinner, empty pane and content from the mailbox, paging and selection state. A refresh fetches
 * the mailbox and then the first list page, while a filter change fetches the list alone. Both
 * take a new ticket, so an overtaken answer is ignored, and next pages are guarded by the paging
 * generation. Changes to the mailbox go through one path that ends in a refresh.
 */
#include "features/mail/presentation/mail_inbox_page.h"

#include "features/mail/data/mail_records.h"
#include "features/mail/presentation/mail_inbox_model.h"

#include "core/database/app_database.h"
#include "core/database/daos/app_kv_dao.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/forms/popup_menu.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/theme.h"
#include "features/mail/data/mail_api.h"
#include "features/mail/data/mail_unread_controller.h"
#include "features/mail/domain/mail_mime.h"
#include "features/mail/presentation/mail_list_delegate.h"
#include "features/mail/presentation/mail_list_model.h"
#include "features/mail/presentation/mail_list_view.h"
#include "features/mail/presentation/mail_page_support.h"
#include "features/mail/presentation/mail_strings.h"
#include "platform/database/database_providers.h"
#include "platform/exposure/exposure_controller.h"

#include <QButtonGroup>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>


namespace qv {
namespace {

// The cache is read, written and deleted under this one key.
constexpr const char* kCachedMailboxKey = "mail.cached_mailbox";
// The spacer in the list and the bar floating above it both use this height, so the bar covers
// exactly the room left for it.
constexpr int kFilterBarHeight = 64;
// Distance in pixels from the end of the scroll range at which the next page is requested.
constexpr int kLoadMoreRoom = 240;

// Old rows leave the tree at once (tests and focus never meet them), and are deleted once their events ended.
// The first `keep` items stay.
void clearMailLayout(QLayout* layout, int keep = 0) {
    // Taking an item moves the later ones up, so the index stays at `keep` until takeAt returns
    // null there.
    while (QLayoutItem* item = layout->takeAt(keep)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt hands the layout item over to the caller, so it is deleted here, also for
        // stretches that have no widget.
        delete item;
    }
}

// The at-sign badge and other icons in a tinted rounded square.
class InboxIconBadge : public QWidget {
public:
    InboxIconBadge(const QString& ligature, int size, bool round, QWidget* parent = nullptr)
        : QWidget(parent), round_(round) {
        setFixedSize(size, size);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The icon takes a little more than half of the badge: 24 for a badge of 44, 38 for one of
        // 72.
        icon_ = new IconLabel(ligature, size / 2 + 2);
        layout->addWidget(icon_, 0, Qt::AlignCenter);
    }
    void setColors(const QColor& fill, const QColor& icon, bool dot) {
        fill_ = fill;
        dot_ = dot;
        icon_->setColor(icon);
        dotColor_ = icon;
        update();
    }
    void setLigature(const QString& ligature) { icon_->setLigature(ligature); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(fill_);
        const QRectF r = rect();
        if (round_)
            p.drawEllipse(r);
        else
            p.drawRoundedRect(r, 12, 12);
        if (dot_) {
            p.setBrush(dotColor_);
            // Places the 8 pixel dot 3 pixels from the top and right edges; in a badge of 44 it
            // spans 33 to 41 across.
            p.drawEllipse(QRectF(r.right() - 11, 3, 8, 8));
        }
    }

private:
    IconLabel* icon_;
    QColor fill_;
    QColor dotColor_;
    bool round_;
    bool dot_ = false;
};

// The mailbox card: a rounded surface with a light gradient of the primary colour.
class MailboxCard : public QFrame {
public:
    explicit MailboxCard(QWidget* parent = nullptr) : QFrame(parent) { setObjectName("MailboxCard"); }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& c = Theme::of(this).colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(rect().topLeft(), rect().bottomRight());
        g.setColorAt(0, c.surface.toRgb());
        QColor tint = c.primaryContainer;
        tint.setAlphaF(c.brightness == Brightness::dark ? 0.35 : 0.55);
        g.setColorAt(1, tint);
        QPainterPath path;
        // The half pixel inset centres the one pixel outline on whole pixels, so it is not cut off
        // at the widget's edge.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
        // The gradient ends in a translucent tint, so the solid surface goes underneath; without
        // it the parent's background would show through.
        p.fillPath(path, c.surface);
        p.fillPath(path, g);
        p.setPen(QPen(c.outlineVariant, 1));
        p.drawPath(path);
    }
};

// The status pill of the card.
class StatusPill : public QLabel {
public:
    StatusPill(const QString& text, QColor color, QWidget* parent = nullptr) : QLabel(text, parent), color_(color) {
        setObjectName("mailboxStatus");
        setTextFormat(Qt::PlainText);
        setTextStyle(this, TextStyle::labelMedium);
        setContentsMargins(10, 2, 10, 2);
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, color);
        setPalette(pal);
        setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(color_, 0.14));
        // A radius of half the height makes the ends full half circles at whatever height the text
        // needs.
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        // The label's own painting opens another painter on this widget, so this one has to end
        // first. The background is drawn before the text so that it lies behind it.
        p.end();
        QLabel::paintEvent(event);
    }

private:
    QColor color_;
};

}  // namespace

namespace {

// Builds the pane shown when there is no mailbox. The pane is returned without a parent, so the
// caller has to place it in a layout or stack to give it an owner. `context` is used only for the
// theme colour.
QWidget* mailboxEmpty(const QWidget* context, const MailStrings& s, const std::optional<QString>& errorText,
                      std::function<void()> onApply, std::function<void()> onRetry) {
    auto* pane = new QWidget;
    pane->setObjectName("MailboxEmpty");
    auto* outer = new QVBoxLayout(pane);
    outer->addStretch(1);
    auto* column = new QWidget;
    column->setMaximumWidth(520);
    auto* layout = new QVBoxLayout(column);
    layout->setSpacing(spacing::md);
    auto* icon = new IconLabel(QStringLiteral("mark_email_unread"), 64);
    icon->setColor(Theme::of(context).colors.primary);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = mailLabel(s.applyMailbox(), TextStyle::headlineSmall);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto* body = mailLabel(s.applyMailboxBody(), TextStyle::bodyMedium, TextColor::onSurfaceVariant);
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignCenter);
    layout->addWidget(body);
    if (errorText) {
        auto* error = mailLabel(*errorText, TextStyle::bodyMedium, TextColor::error);
        error->setObjectName("mailboxEmptyError");
        error->setWordWrap(true);
        error->setAlignment(Qt::AlignCenter);
        layout->addWidget(error);
    }
    layout->addSpacing(spacing::sm);
    auto* apply = createButton(s.applyMailbox(), ButtonVariant::filled, QStringLiteral("add"));
    apply->setObjectName("mailboxApplyButton");
    // The pane is the connection's context, so the copied callback is dropped together with the
    // pane.
    QObject::connect(apply, &QPushButton::clicked, pane, [onApply] { onApply(); });
    layout->addWidget(apply, 0, Qt::AlignHCenter);
    // Retry appears only after a failure; without an error the answer was that no mailbox exists,
    // and applying is the useful step.
    if (errorText) {
        auto* retry = createButton(s.retry(), ButtonVariant::text);
        retry->setObjectName("mailboxRetryButton");
        QObject::connect(retry, &QPushButton::clicked, pane, [onRetry] { onRetry(); });
        layout->addWidget(retry, 0, Qt::AlignHCenter);
    }
    outer->addWidget(column, 0, Qt::AlignHCenter);
    // One part of the free height goes above the column and two parts below, which puts it
    // somewhat over the middle.
    outer->addStretch(2);
    return pane;
}

}  // namespace

// The mailbox, the paged list and the selection are the data that render draws from; the page owns
// them through state_.
struct MailInboxPage::State {
    std::optional<MailboxInfo> mailbox;
    MailListPaging paging;
    MailSelection selection;
};

// Builds the widgets that live as long as the page and connects them. Texts that depend on data or
// language start empty and are filled in by render and updateSelectionBar. The three members after
// state_ are initialised from it, so state_ must be declared before them in the class.
MailInboxPage::MailInboxPage(Navigation navigation, QWidget* parent)
    : ConsumerWidget(parent),
      navigation_(std::move(navigation)),
      state_(std::make_unique<State>()),
      mailbox_(state_->mailbox),
      paging_(state_->paging),
      selection_(state_->selection) {
    setObjectName("MailInboxPage");
    stack_ = new QStackedWidget;
    spinnerPane_ = new QWidget;
    auto* spinnerLayout = new QVBoxLayout(spinnerPane_);
    spinnerLayout->addWidget(new ProgressSpinner, 0, Qt::AlignCenter);
    spinnerPane_->setObjectName("mailInboxLoading");
    stack_->addWidget(spinnerPane_);

    contentPane_ = new QWidget;
    auto* content = new QVBoxLayout(contentPane_);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    const MailScrollColumn area = mailScrollColumn(960, spacing::sm);
    scroll_ = area.scroll;
    scroll_->setObjectName("mailInboxList");
    QWidget* inner = area.inner;
    listColumn_ = area.column;
    listColumn_->setContentsMargins(0, 0, 0, 0);
    listColumn_->setSpacing(0);
    cardSlot_ = new QWidget;
    new QVBoxLayout(cardSlot_);
    cardSlot_->layout()->setContentsMargins(0, 0, 0, 0);
    listColumn_->addWidget(cardSlot_);
    // Keeps room in the scrolled column where the filter bar belongs. The bar itself is no part of
    // the column, and placeFilterBar reads its position from this spacer.
    filterSpacer_ = new QWidget;
    filterSpacer_->setFixedHeight(kFilterBarHeight);
    listColumn_->addWidget(filterSpacer_);
    listArea_ = new QWidget;
    listArea_->setObjectName("mailInboxItems");
    auto* items = new QVBoxLayout(listArea_);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(MailListDelegate::kGap);
    listModel_ = new MailListModel(this);
    listView_ = new MailListView(listArea_);
    listView_->setObjectName("mailInboxRows");
    listView_->setModel(listModel_);
    // Stays hidden until renderList has rows to show.
    listView_->hide();
    items->addWidget(listView_);
    connect(listView_, &MailListView::tapped, this, [this](const std::string& id) { tapMail(id); });
    connect(listView_, &MailListView::longPressed, this, [this](const std::string& id) { longPressMail(id); });
    // The page scrolls, not the list: the row the keyboard moves to comes into sight.
    connect(listView_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& at) {
        if (!at.isValid()) return;
        const QRect r = listView_->visualRect(at);
        const QPoint centre = listView_->viewport()->mapTo(scroll_->widget(), r.center());
        scroll_->ensureVisible(centre.x(), centre.y(), 0, r.height() / 2 + spacing::sm);
    });
    listColumn_->addWidget(listArea_, 1);
    content->addWidget(scroll_, 1);

    // A child of the content pane but in none of its layouts, so it can stay at the top while the
    // list scrolls beneath it.
    filterBar_ = new QWidget(contentPane_);
    filterBar_->setObjectName("mailFilterBar");
    setKitRole(filterBar_, "appBar");
    filterBar_->setAttribute(Qt::WA_StyledBackground);
    auto* filterRow = new QHBoxLayout(filterBar_);
    filterRow->setContentsMargins(0, spacing::md, 0, spacing::md);
    filterRow->setSpacing(spacing::sm);
    filterRow->addStretch(1);
    auto* group = new QButtonGroup(filterBar_);
    group->setExclusive(true);
    // These words serve as filter values and as the ending of the chip names; render finds the
    // chips again by those names, so both places must agree.
    for (const char* f : {"unread", "read", "all"}) {
        auto* chip = new Chip(QString());
        chip->setObjectName(QStringLiteral("mailFilter_") + f);
        chip->setCheckable(true);
        chip->setChecked(filter_ == f);
        group->addButton(chip);
        filterRow->addWidget(chip);
        // Capturing f by value copies only a pointer, which stays valid because it points at a
        // string literal.
        connect(chip, &QAbstractButton::clicked, this, [this, f] { setFilter(f); });
    }
    filterRow->addStretch(1);

    selectionBar_ = new QFrame;
    selectionBar_->setObjectName("mailSelectionBar");
    setKitRole(selectionBar_, "card");
    auto* barRow = new QHBoxLayout(selectionBar_);
    barRow->setContentsMargins(spacing::xl, spacing::sm, spacing::xl, spacing::sm);
    selectedLabel_ = mailLabel(QString(), TextStyle::titleSmall);
    selectedLabel_->setObjectName("mailSelectedCount");
    barRow->addWidget(selectedLabel_, 1);
    auto* cancel = createButton(QString(), ButtonVariant::text);
    cancel->setObjectName("mailSelectionCancel");
    connect(cancel, &QPushButton::clicked, this, [this] { toggleSelection(); });
    barRow->addWidget(cancel);
    auto* mark = createButton(QString(), ButtonVariant::filled, QStringLiteral("done_all"));
    mark->setObjectName("mailMarkReadButton");
    connect(mark, &QPushButton::clicked, this, [this] { markSelected(); });
    barRow->addWidget(mark);
    markReadButton_ = mark;
    content->addWidget(selectionBar_);
    selectionBar_->hide();
    stack_->addWidget(contentPane_);

    // The bar is moved before the load check, because loadMore can rebuild part of the list.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        placeFilterBar();
        onScroll();
    });
    // The range changes when content grows or shrinks, which can move the spacer without a scroll
    // event.
    connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { placeFilterBar(); });
    // The viewport reports changes of the visible area and the inner widget changes of its
    // content; either can shift the bar.
    scroll_->viewport()->installEventFilter(this);
    inner->installEventFilter(this);

    const MailStrings s = MailStrings(l10nOrEnglish(nullptr));
    auto* parse = createIconButton(QStringLiteral("auto_awesome"), s.manualParseTitle());
    parse->setObjectName("mailParseAction");
    connect(parse, &QToolButton::clicked, this, [this] {
        // The callback is optional, and calling an empty std::function would throw.
        if (navigation_.push) navigation_.push("/settings/mail/parse");
    });
    auto* models = createIconButton(QStringLiteral("tune"), s.modelsTooltip());
    models->setObjectName("mailModelsAction");
    connect(models, &QToolButton::clicked, this, [this] {
        if (navigation_.push) navigation_.push("/settings/mail/models");
    });
    auto* refreshButton = createIconButton(QStringLiteral("refresh"), s.refresh());
    refreshButton->setObjectName("mailRefreshAction");
    connect(refreshButton, &QToolButton::clicked, this, [this] { refresh(); });
    appPage_ = AppPage::fill(this, s.title(), stack_, {parse, models, refreshButton});
}

// Defined here, where State is a complete type, as the unique_ptr needs it to delete the state.
MailInboxPage::~MailInboxPage() = default;

const std::optional<MailboxInfo>& MailInboxPage::mailbox() const { return mailbox_; }
const std::vector<MailItem>& MailInboxPage::items() const { return paging_.items(); }
const MailSelection& MailInboxPage::selection() const { return selection_; }

// Can run again after the first time: started_ limits the cache read and the first fetch to one
// run, while the title, the rotate permission and the drawing are brought up to date at each
// build.
void MailInboxPage::build() {
    rotateAllowed_ = watch(accessPolicyProvider).canSeeFeature("experimental.mailRotateAddress");
    const MailStrings s = MailStrings(l10nOrEnglish(this));
    appPage_->setTitle(s.title());
    if (!started_) {
        started_ = true;
        // The cached mailbox is requested first so that the card can appear before the service
        // answers. Both run asynchronously, and the cache gives way if the service was faster.
        restoreCachedMailbox();
        refresh();
    }
    render();
}

void MailInboxPage::showEvent(QShowEvent* event) {
    ConsumerWidget::showEvent(event);
    // Back from a mail's review page: whatever it did, the list and the counts may have changed.
    if (refreshOnReturn_) {
        refreshOnReturn_ = false;
        refresh();
    }
    // Waits for the event loop, since the layout may not have its final positions while the show
    // event is handled.
    QTimer::singleShot(0, this, [this] { placeFilterBar(); });
}

// Only listens for geometry changes on the watched widgets; the event is passed on to the base
// class and not consumed here.
bool MailInboxPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) placeFilterBar();
    return ConsumerWidget::eventFilter(watched, event);
}

// Reads the stored mailbox in the background and shows it if none has arrived yet. A missing
// database, an empty entry or unreadable JSON ends quietly, because the refresh started after it
// does not depend on the cache.
void MailInboxPage::restoreCachedMailbox() {
    std::shared_ptr<db::AppDatabase> database;
    try {
        database = container().read(appDatabaseProvider);
    } catch (...) {
        return;
    }
    if (!database) return;
    // The lambda holds the shared pointer itself, so the database object lives until the read has
    // run.
    auto read = database->run([database](db::Executor& ex) {
        return db::AppKvDao(*database).read(ex, kCachedMailboxKey);
    });
    QPointer<MailInboxPage> self(this);
    whenFinished(read, this, [self](const QFuture<std::optional<std::string>>& done) {
        if (!self) return;
        try {
            QFuture<std::optional<std::string>> copy = done;
            copy.waitForFinished();
            const auto text = copy.result();
            if (!text || text->empty()) return;
            const auto json = nlohmann::json::parse(*text);
            if (!json.is_object()) return;
            // The service's answer is newer than the cache.
            if (self->mailbox_) return;
            self->mailbox_ = MailboxInfo::fromJson(json);
            // The unread poll is told about the cached mailbox too, without waiting for the
            // service.
            self->updateMailPoll(self->mailbox_);
            // With a mailbox set, render shows the card and filters even while the refresh still
            // runs; only the list area keeps its spinner.
            self->render();
        } catch (...) {
            // A broken cache is not shown; the next fetch replaces it.
        }
    });
}

// Stores the mailbox for the next start. No mailbox deletes the entry, so a mailbox that is gone
// does not come back from the cache.
void MailInboxPage::cacheMailbox(const std::optional<MailboxInfo>& mailbox) {
    try {
        auto database = container().read(appDatabaseProvider);
        if (!database) return;
        std::optional<std::string> text;
        // Turned into text before the job is queued, so the job carries only its own copy of the
        // data.
        if (mailbox) text = mailbox->toJson().dump();
        auto done = database->run([database, text](db::Executor& ex) {
            const db::AppKvDao kv(*database);
            if (text)
                kv.write(ex, kCachedMailboxKey, *text);
            else
                kv.deleteByKey(ex, kCachedMailboxKey);
        });
        // A continuation that takes the future runs after a failure as well; it picks up the
        // exception and drops it, since a failed cache write must not disturb the page.
        done.then([](QFuture<void> f) {
            try {
                f.waitForFinished();
            } catch (...) {
            }
        });
    } catch (...) {
    }
}

// Passes the mailbox on to the unread controller. A failure there is swallowed, so the inbox still
// works without the counter.
void MailInboxPage::updateMailPoll(const std::optional<MailboxInfo>& mailbox) {
    try {
        container().read(mailUnreadProvider.notifier())->updateFromMailbox(mailbox);
    } catch (...) {
    }
}

// Turns a throwing provider into a null pointer, which callers must test before use.
std::shared_ptr<MailApi> MailInboxPage::mailApi() {
    try {
        return container().read(mailApiProvider);
    } catch (...) {
        return nullptr;
    }
}

// Fetches the mailbox and, if there is one, the first page of the current filter. The two requests
// run one after the other, and their results are put on the page together in `finish`. The old
// items stay in the paging until then, though renderList hides them while loading_ is set.
void MailInboxPage::refresh() {
    loading_ = true;
    errorText_.reset();
    // The ticket is shared with reloadList, so whichever of the two starts last makes the answers
    // of the earlier one void.
    const int ticket = ++refreshTicket_;
    // A new generation also shuts out a next page still on its way, which would otherwise be
    // appended to the fresh list.
    const int generation = paging_.beginRefresh();
    render();
    const std::shared_ptr<MailApi> api = mailApi();
    if (!api) {
        loading_ = false;
        errorText_ = AsyncValueViewBase::errorMessage(nullptr, this);
        render();
        return;
    }
    QPointer<MailInboxPage> self(this);
    whenMailDone(
        api->fetchMailbox(), this,
        [self, api, ticket, generation](const std::optional<MailboxInfo>& mailbox) {
            // The page may have been destroyed or a newer fetch started while the request ran; in
            // both cases the answer is dropped.
            if (!self || ticket != self->refreshTicket_) return;
            // Cached before the list is asked for, so the mailbox is kept for the next start even
            // if the list request fails.
            self->cacheMailbox(mailbox);
            auto finish = [self, ticket, generation, mailbox](std::optional<MailPage> page) {
                if (!self || ticket != self->refreshTicket_) return;
                // Set only now, not when the mailbox arrived, so the counts on the card and the
                // list below change in the same drawing.
                self->mailbox_ = mailbox;
                // Without a page an empty one is applied, which clears the items and the has-more
                // flag of a mailbox that no longer exists.
                self->paging_.applyFirstPage(generation, page ? std::move(*page) : MailPage{});
                self->loading_ = false;
                // The chosen ids belong to the old list; mails among them may now be read or gone.
                self->selection_.clear();
                self->selectionMode_ = false;
                self->render();
                self->updateMailPoll(mailbox);
            };
            if (!mailbox) {
                finish(std::nullopt);
                return;
            }
            // The filter is read only now, yet it still fits: setFilter raises the ticket, so an
            // answer from before a filter change has already been turned away above.
            whenMailDone(
                api->list(self->filter_), self,
                [finish](const MailPage& page) { finish(page); },
                [self, ticket](const MailFailure& failure) {
                    if (self) self->failRefresh(ticket, failure.message);
                });
        },
        [self, ticket](const MailFailure& failure) {
            if (self) self->failRefresh(ticket, failure.message);
        });
}

// Fetches only the first list page and leaves the mailbox as it is. Unlike refresh it empties the
// items at once, because they belong to another filter.
void MailInboxPage::reloadList() {
    loading_ = true;
    // Also overtakes a running refresh, whose list was requested for the former filter.
    const int ticket = ++refreshTicket_;
    const int generation = paging_.beginReload();
    render();
    const std::shared_ptr<MailApi> api = mailApi();
    if (!api) {
        loading_ = false;
        render();
        return;
    }
    QPointer<MailInboxPage> self(this);
    whenMailDone(
        api->list(filter_), this,
        [self, ticket, generation](const MailPage& page) {
            if (!self || ticket != self->refreshTicket_) return;
            self->paging_.applyFirstPage(generation, page);
            self->loading_ = false;
            self->render();
        },
        [self, ticket](const MailFailure& failure) {
            if (self) self->failRefresh(ticket, failure.message);
        });
}

// Appends the next page. The scroll handler can call this many times in a row: beginLoadMore
// answers with nothing while a page is on its way or when the list is complete, so one request
// runs at a time.
void MailInboxPage::loadMore() {
    // While a first page is loading, the cursor still belongs to the old list.
    if (loading_) return;
    auto request = paging_.beginLoadMore();
    if (!request) return;
    const std::shared_ptr<MailApi> api = mailApi();
    if (!api) {
        // Releases the loading flag that beginLoadMore has set; otherwise no later scroll could
        // ask for a page again.
        paging_.failNextPage(request->generation);
        return;
    }
    // Swaps the footer for its spinner; the card needs no redrawing for this.
    renderList();
    QPointer<MailInboxPage> self(this);
    const int generation = request->generation;
    whenMailDone(
        api->list(filter_, request->cursor), this,
        [self, generation](const MailPage& page) {
            if (!self) return;
            // A page of an older generation returns false and leaves the screen untouched.
            if (self->paging_.applyNextPage(generation, page)) self->renderList();
        },
        [self, generation](const MailFailure& failure) {
            if (!self) return;
            // A failure of an abandoned list is no news to the user, so it gives no message and
            // does not touch the current load.
            if (generation != self->paging_.generation()) return;
            self->paging_.failNextPage(generation);
            self->renderList();
            AppSnackbar::show(self, failure.message, true);
        });
}

void MailInboxPage::onScroll() {
    QScrollBar* bar = scroll_->verticalScrollBar();
    // With a maximum of 2000, loading starts from position 1760. If the content is shorter than
    // the view, the maximum is 0 and a call passes at once.
    if (bar->value() >= bar->maximum() - kLoadMoreRoom) loadMore();
}

// Drops the selection, since the new list may not hold the chosen mails. The filter must be set
// before reloadList, which reads it for its request.
void MailInboxPage::setFilter(const std::string& filter) {
    selectionMode_ = false;
    selection_.clear();
    filter_ = filter;
    reloadList();
}

// Common end of a failed refresh or reload. The mailbox already shown stays, and the message is
// kept for the empty pane.
void MailInboxPage::failRefresh(int ticket, const QString& message) {
    // A late failure must not end the loading state of a newer request.
    if (ticket != refreshTicket_) return;
    errorText_ = message;
    loading_ = false;
    render();
}

// Common path for creating, pausing, enabling and rotating the mailbox. The returned mailbox is
// not used: a success starts a refresh, which brings mailbox and list up to date together. A
// failure shows a message and leaves the page as it was.
void MailInboxPage::changeMailbox(const std::function<QFuture<MailboxInfo>(MailApi&)>& call) {
    QPointer<MailInboxPage> self(this);
    try {
        whenMailDone(
            call(*container().read(mailApiProvider)), this,
            [self](const MailboxInfo&) {
                if (self) self->refresh();
            },
            [self](const MailFailure& failure) {
                if (self) AppSnackbar::show(self, failure.message, true);
            });
    } catch (...) {
        // Reached when getting the service or starting the call throws, before there is a request
        // whose failure handler could report it.
        AppSnackbar::show(this, AsyncValueViewBase::errorMessage(std::current_exception(), this), true);
    }
}

void MailInboxPage::applyMailbox() {
    changeMailbox([](MailApi& api) { return api.createMailbox(); });
}

void MailInboxPage::toggleEnabled() {
    if (!mailbox_) return;
    // Worked out before the call and captured by value, so the request carries the state the user
    // saw when choosing.
    const bool enable = !mailbox_->isActive();
    changeMailbox([enable](MailApi& api) { return api.setEnabled(enable); });
}

void MailInboxPage::rotate() {
    const MailStrings s = MailStrings(l10nOrEnglish(this));
    QPointer<MailInboxPage> self(this);
    auto answer = showConfirmDialog(this, s.rotateTitle(), s.rotateBody(), {s.replace(), false});
    whenFinished(answer, this, [self](const QFuture<bool>& done) {
        // The result count is checked first because a future can finish without a result, and
        // there would be nothing to read. Only an explicit yes goes on.
        if (!self || done.resultCount() == 0 || !done.result()) return;
        self->changeMailbox([](MailApi& api) { return api.rotate(); });
    });
}

void MailInboxPage::copyAddress() {
    if (!mailbox_ || mailbox_->address.empty()) return;
    QGuiApplication::clipboard()->setText(QString::fromStdString(mailbox_->address));
    AppSnackbar::show(this, MailStrings(l10nOrEnglish(this)).copied());
}

// Leaving the mode also forgets the chosen ids, so the next selection starts empty. The Cancel
// button of the bar comes here.
void MailInboxPage::toggleSelection() {
    selectionMode_ = !selectionMode_;
    if (!selectionMode_) selection_.clear();
    render();
}

// Returns a pointer into the paging's items. It holds only until the list is replaced or extended,
// so callers use it at once and do not store it.
const MailItem* MailInboxPage::findItem(const std::string& id) const {
    for (const auto& item : paging_.items())
        if (item.id == id) return &item;
    return nullptr;
}

void MailInboxPage::tapMail(const std::string& id) {
    const MailItem* mail = findItem(id);
    if (!mail) return;
    // Only unread mails can be chosen, since the selection serves marking as read; a tap on a read
    // mail opens it even in selection mode.
    if (selectionMode_ && !mail->readAt) {
        selection_.toggle(id);
        // One row changes: the list is not rebuilt, so choosing among hundreds stays quick.
        listModel_->setSelected(id, selection_.contains(id));
        updateSelectionBar();
        return;
    }
    openMail(id);
}

// Starts selection mode and chooses the mail in one gesture. In the mode already, a second long
// press on a chosen mail takes it out again; a long press on a read mail starts the mode with
// nothing added.
void MailInboxPage::longPressMail(const std::string& id) {
    const MailItem* mail = findItem(id);
    if (!mail) return;
    if (!selectionMode_) selectionMode_ = true;
    if (!mail->readAt) selection_.toggle(id);
    render();
}

void MailInboxPage::openMail(const std::string& id) {
    // Set before navigating, so that the next show event finds it and fetches the list again.
    refreshOnReturn_ = true;
    if (navigation_.openMail) navigation_.openMail(id);
}

void MailInboxPage::markSelected() {
    if (selection_.empty()) return;
    // The chunks are shared by the asynchronous steps and copied from the selection, so later taps
    // do not alter what is sent. 250 chosen mails go out as 100, 100 and 50.
    auto chunks = std::make_shared<std::vector<std::vector<std::string>>>(mailIdChunks(selection_.ids(), 100));
    markChunks(chunks, 0, selection_.size());
}

// Sends one chunk and calls itself for the next when the answer is in, so requests run in order
// and not side by side. The total is carried along for the closing message, since the selection
// may differ by then.
void MailInboxPage::markChunks(std::shared_ptr<std::vector<std::vector<std::string>>> chunks, std::size_t next,
                               std::size_t total) {
    if (next >= chunks->size()) {
        AppSnackbar::show(this, MailStrings(l10nOrEnglish(this)).markedRead(static_cast<qint64>(total)));
        // Brings the new read states and counts, and ends selection mode with its last step.
        refresh();
        return;
    }
    QPointer<MailInboxPage> self(this);
    try {
        whenMailDone(
            container().read(mailApiProvider)->markRead((*chunks)[next]), this,
            [self, chunks, next, total](const MailReadResult&) {
                if (self) self->markChunks(chunks, next + 1, total);
            },
            [self](const MailFailure& failure) {
                // A failed chunk ends the chain: the later ones are not sent and the selection
                // stays, so the user can start again. Chunks before it are already done.
                if (self) AppSnackbar::show(self, failure.message, true);
            });
    } catch (...) {
        AppSnackbar::show(this, AsyncValueViewBase::errorMessage(std::current_exception(), this), true);
    }
}

// Shows the mailbox's limits in a dialog. The numbers come from the mailbox's own retention data,
// so nothing can be shown before a mailbox is loaded.
void MailInboxPage::showLimits() {
    if (!mailbox_) return;
    const MailStrings s = MailStrings(l10nOrEnglish(this));
    const MailRetention& r = mailbox_->retention;
    auto* content = new QWidget;
    content->setObjectName("mailLimitsDialog");
    auto* layout = new QVBoxLayout(content);
    layout->setSpacing(spacing::sm);
    layout->addWidget(AppDialog::titleLabel(s.mailLimits()));
    for (const QString& line : {s.mailLimitsRead(r.readLimit), s.mailLimitsUnread(r.unreadLimit),
                                s.mailLimitsStorage(formatMailSize(r.maxStorageBytes)), s.mailLimitsPerMail()})
        layout->addWidget(mailLabel(line, TextStyle::bodyMedium));
    layout->addWidget(mailLabel(s.mailLimitsTooLargeNote(), TextStyle::bodySmall, TextColor::onSurfaceVariant));
    layout->addWidget(mailLabel(s.mailLimitsDaily(), TextStyle::bodyMedium));
    auto* close = createButton(s.cancel(), ButtonVariant::text);
    layout->addWidget(close, 0, Qt::AlignRight);
    AppDialog* dialog = AppDialog::show(this, content);
    // The button may fire when the dialog is already gone; the guarded pointer is null then.
    QPointer<AppDialog> d(dialog);
    connect(close, &QPushButton::clicked, content, [d] {
        if (d) d->done();
    });
}

void MailInboxPage::showForwardGuide() {
    const MailStrings s = MailStrings(l10nOrEnglish(this));
    auto* content = new QWidget;
    content->setObjectName("mailForwardGuideDialog");
    auto* layout = new QVBoxLayout(content);
    layout->setSpacing(spacing::md);
    layout->addWidget(AppDialog::titleLabel(s.forwardGuide()));
    auto* paragraphs = new QWidget;
    auto* pl = new QVBoxLayout(paragraphs);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->setSpacing(spacing::md);
    for (const QString& text : {s.forwardGuideGmail(), s.forwardGuideICloud(), s.forwardGuideOutlook()}) {
        auto* p = mailLabel(text, TextStyle::bodyMedium);
        p->setWordWrap(true);
        pl->addWidget(p);
    }
    // The paragraphs alone scroll, so the title and the close button stay in reach in a low
    // window.
    layout->addWidget(new DialogScrollArea(paragraphs));
    auto* close = createButton(s.cancel(), ButtonVariant::text);
    layout->addWidget(close, 0, Qt::AlignRight);
    AppDialogOptions options;
    options.maxWidth = 520;
    AppDialog* dialog = AppDialog::show(this, content, options);
    QPointer<AppDialog> d(dialog);
    connect(close, &QPushButton::clicked, content, [d] {
        if (d) d->done();
    });
}

// Puts the floating filter bar over its spacer, or at the top edge once the spacer has scrolled
// away. With the spacer at 180 in the column, a scroll of 100 places the bar at 80; a scroll of
// 250 gives -70, so it is held at 0 and counts as pinned.
void MailInboxPage::placeFilterBar() {
    if (!filterBar_ || !scroll_ || !scroll_->widget()) return;
    const QPoint inList = filterSpacer_->mapTo(scroll_->widget(), QPoint(0, 0));
    const int scrolled = scroll_->verticalScrollBar()->value();
    const int y = inList.y() - scrolled;
    const bool pinned = y < 0;
    // The bar is a child of the content pane, so the viewport's offset within that pane is added
    // to the position found in the list.
    const QPoint viewport = scroll_->viewport()->mapTo(contentPane_, QPoint(0, 0));
    filterBar_->setGeometry(viewport.x() + inList.x(), viewport.y() + std::max(0, y), filterSpacer_->width(),
                            kFilterBarHeight);
    // This runs with every scroll step, so the costly restyling happens only when the bar gets
    // pinned or released.
    if (filterBar_->property("scrolledUnder").toBool() != pinned) {
        filterBar_->setProperty("scrolledUnder", pinned);
        repolish(filterBar_);
    }
    filterBar_->setVisible(filterSpacer_->isVisible());
    // Keeps the bar above the scroll area, which would otherwise be able to cover it as a sibling.
    filterBar_->raise();
}

// Chooses one of three panes: the spinner while loading without a mailbox, the empty pane when
// there is none, and otherwise the content. The card is made anew each time, while the filter
// chips and the rows' view are kept and updated.
void MailInboxPage::render() {
    const MailStrings s = MailStrings(l10nOrEnglish(this));
    if (loading_ && !mailbox_) {
        stack_->setCurrentWidget(spinnerPane_);
        return;
    }
    if (!mailbox_) {
        if (emptyPane_) {
            stack_->removeWidget(emptyPane_);
            // Deleted later, not at once: a click on its Retry button can lead here through
            // refresh, while that button is still handling the click.
            emptyPane_->deleteLater();
        }
        QPointer<MailInboxPage> self(this);
        emptyPane_ = mailboxEmpty(
            this, s, errorText_, [self] { if (self) self->applyMailbox(); }, [self] { if (self) self->refresh(); });
        stack_->addWidget(emptyPane_);
        stack_->setCurrentWidget(emptyPane_);
        return;
    }
    stack_->setCurrentWidget(contentPane_);

    // The card.
    QLayout* slot = cardSlot_->layout();
    // The old card goes the same delayed way, so a render started from one of its buttons does not
    // destroy that button mid-signal.
    clearMailLayout(slot);
    const MailboxInfo& m = *mailbox_;
    const ColorScheme& c = Theme::of(this).colors;
    auto* card = new MailboxCard;
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(spacing::lg + 4, spacing::lg + 4, spacing::lg, spacing::lg + 4);
    cardColumn->setSpacing(spacing::md);
    auto* header = new QHBoxLayout;
    header->setSpacing(spacing::md);
    auto* at = new InboxIconBadge(QStringLiteral("alternate_email"), 44, false);
    at->setColors(withOpacity(c.primary, 0.14), c.primary, false);
    header->addWidget(at, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(spacing::xs);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(spacing::sm);
    auto* title = mailLabel(s.systemMailbox(), TextStyle::titleMedium);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    titleRow->addWidget(title);
    // A status other than the three below is shown as the service sent it, in the neutral tone.
    QString status = QString::fromStdString(m.status);
    QColor statusColor = textTone(Theme::of(this), c.outline);
    if (m.status == "active") {
        status = s.active();
        statusColor = textTone(Theme::of(this), c.primary);
    } else if (m.status == "grace") {
        status = s.grace();
        statusColor = c.tertiaryText;
    } else if (m.status == "disabled") {
        status = s.disabled();
    }
    titleRow->addWidget(new StatusPill(status, statusColor), 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    titles->addLayout(titleRow);
    auto* hint = mailLabel(s.forwardHint(), TextStyle::bodySmall, TextColor::onSurfaceVariant);
    hint->setWordWrap(true);
    // Limits the hint to two lines of its font, with 4 pixels to spare.
    hint->setMaximumHeight(hint->fontMetrics().lineSpacing() * 2 + 4);
    titles->addWidget(hint);
    header->addLayout(titles, 1);
    // The numbers are the ids that the menu's callback compares, so an entry and its branch there
    // have to change together.
    std::vector<PopupMenuEntry> entries{
        {0, m.status == "active" ? s.pause() : s.enable(), m.status == "active" ? "pause_circle" : "play_circle"},
        {1, s.mailLimits(), QStringLiteral("data_usage")},
        {2, s.forwardGuide(), QStringLiteral("help_outline")}};
    // Only offered when the access policy read in build allows it.
    if (rotateAllowed_) entries.push_back({3, s.rotate(), QStringLiteral("autorenew")});
    QPointer<MailInboxPage> self(this);
    auto* menu = new PopupMenuButton(
        entries,
        [self](int id) {
            if (!self) return;
            if (id == 0) self->toggleEnabled();
            if (id == 1) self->showLimits();
            if (id == 2) self->showForwardGuide();
            if (id == 3) self->rotate();
        },
        s.systemMailbox());
    menu->setObjectName("mailboxMenu");
    header->addWidget(menu, 0, Qt::AlignTop);
    cardColumn->addLayout(header);
    auto* addressBox = new QFrame;
    addressBox->setObjectName("mailboxAddressBox");
    // The rule names the object because labels are frames too: a plain QFrame rule would also draw
    // the border around the address inside.
    addressBox->setStyleSheet(QStringLiteral("QFrame#mailboxAddressBox { background-color: %1; border-radius: 12px; "
                                             "border: 1px solid %2; }")
                                  .arg(cssColor(withOpacity(c.surface, 0.85)), cssColor(c.outlineVariant)));
    auto* addressRow = new QHBoxLayout(addressBox);
    addressRow->setContentsMargins(spacing::md, spacing::sm, spacing::xs, spacing::sm);
    auto* address = mailLabel(QString::fromStdString(m.address), TextStyle::titleSmall);
    address->setObjectName("mailboxAddress");
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    address->setWordWrap(true);
    address->setMaximumHeight(address->fontMetrics().lineSpacing() * 2 + 4);
    QFont semi = address->font();
    semi.setWeight(QFont::DemiBold);
    address->setFont(semi);
    addressRow->addWidget(address, 1);
    auto* copy = createIconButton(QStringLiteral("content_copy"), s.copy());
    copy->setObjectName("mailboxCopyButton");
    connect(copy, &QToolButton::clicked, this, [this] { copyAddress(); });
    addressRow->addWidget(copy);
    cardColumn->addWidget(addressBox);
    slot->addWidget(card);

    // The filter segments.
    const std::pair<const char*, QString> labels[] = {
        {"unread", s.unreadCount(m.unreadCount)}, {"read", s.readCount(m.readCount)}, {"all", s.filterAll()}};
    for (const auto& [key, text] : labels) {
        if (auto* chip = filterBar_->findChild<Chip*>(QStringLiteral("mailFilter_") + key)) {
            chip->setText(text);
            // Brings the checked chip in line with filter_, whatever was clicked last.
            chip->setChecked(filter_ == key);
            chip->updateGeometry();
        }
    }
    renderList();
}

// Rebuilds what lies below the filter bar: a spinner, an empty note, or the rows with a footer. It
// is called alone when only the next page changes, which spares the card.
void MailInboxPage::renderList() {
    // Without a mailbox the empty pane or the spinner is in front, and the footer below would have
    // no retention data to read.
    if (!mailbox_) return;
    const MailStrings s = MailStrings(l10nOrEnglish(this));
    QLayout* layout = listArea_->layout();
    clearMailLayout(layout, 1);  // the rows' view stays
    // The constructor gave listArea_ this layout type; the cast is needed for addStretch, which
    // QLayout itself lacks.
    auto* column = static_cast<QVBoxLayout*>(layout);
    // loading_ hides the rows even if the paging still holds items during a refresh.
    listView_->setVisible(!loading_ && !paging_.items().empty());
    if (loading_) {
        auto* pane = new QWidget;
        pane->setObjectName("mailListLoading");
        pane->setMinimumHeight(240);
        auto* l = new QVBoxLayout(pane);
        l->addWidget(new ProgressSpinner, 0, Qt::AlignCenter);
        column->addWidget(pane);
    } else if (paging_.items().empty()) {
        auto* pane = new QWidget;
        pane->setObjectName("mailListEmpty");
        pane->setMinimumHeight(280);
        auto* l = new QVBoxLayout(pane);
        l->setSpacing(spacing::sm);
        l->addStretch(1);
        auto* icon = new InboxIconBadge(QStringLiteral("inbox"), 72, true);
        const ColorScheme& c = Theme::of(this).colors;
        icon->setColors(withOpacity(c.primary, 0.10), c.primary, false);
        l->addWidget(icon, 0, Qt::AlignHCenter);
        auto* title = mailLabel(s.noMail(), TextStyle::titleMedium);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        title->setAlignment(Qt::AlignCenter);
        l->addWidget(title);
        auto* hint = mailLabel(s.noMailHint(), TextStyle::bodyMedium, TextColor::onSurfaceVariant);
        hint->setAlignment(Qt::AlignCenter);
        hint->setWordWrap(true);
        l->addWidget(hint);
        l->addStretch(2);
        column->addWidget(pane);
    } else {
        std::vector<MailListRow> rows;
        rows.reserve(paging_.items().size());
        for (const auto& mail : paging_.items()) rows.push_back(mailListRow(mail, s));
        // The selection is handed over with the rows, so chosen mails stay marked after a next
        // page is appended.
        listModel_->setRows(std::move(rows), selectionMode_, selection_.ids());
        QWidget* footer = nullptr;
        switch (mailListFooter(paging_, filter_, mailbox_)) {
        case MailListFooter::loadingMore: {
            footer = new QWidget;
            auto* l = new QVBoxLayout(footer);
            l->addWidget(new ProgressSpinner(20), 0, Qt::AlignCenter);
            break;
        }
        case MailListFooter::more:
            footer = new QWidget;
            // An empty strip below the last row; scrolling near it requests the next page, which
            // then replaces it with the spinner.
            footer->setFixedHeight(24);
            break;
        case MailListFooter::trimmedRead:
        case MailListFooter::noMore: {
            const bool trimmed = mailListFooter(paging_, filter_, mailbox_) == MailListFooter::trimmedRead;
            // mailbox_ can be read here without a test because the method has returned earlier
            // when there is none.
            auto* label = mailLabel(trimmed ? s.trimmedRead(mailbox_->retention.readLimit) : s.noMore(),
                                     TextStyle::bodySmall, TextColor::onSurfaceVariant);
            label->setAlignment(Qt::AlignCenter);
            label->setWordWrap(true);
            label->setContentsMargins(0, spacing::md, 0, spacing::md);
            footer = label;
            break;
        }
        }
        footer->setObjectName("mailListFooter");
        column->addWidget(footer);
    }
    // Takes up spare height so the content stays at the top. The next clearing removes it again,
    // since only the first item is kept.
    column->addStretch(1);

    updateSelectionBar();
    // The rebuilt widgets get their places only after this call returns, so the bar is positioned
    // in the next turn of the event loop.
    QTimer::singleShot(0, this, [self = QPointer<MailInboxPage>(this)] {
        if (self) self->placeFilterBar();
    });
}

// Updates the bar from the selection without touching the rows, so tapMail can call it by itself
// after changing one row.
void MailInboxPage::updateSelectionBar() {
    const MailStrings s(l10nOrEnglish(this));
    selectionBar_->setVisible(selectionMode_);
    selectedLabel_->setText(s.selected(static_cast<qint64>(selection_.size())));
    // The constructor left these buttons without text; setting it here also follows a change of
    // language at the next drawing.
    if (auto* cancel = selectionBar_->findChild<QPushButton*>("mailSelectionCancel")) cancel->setText(s.cancel());
    static_cast<QPushButton*>(markReadButton_)->setText(s.markRead());
    // Selection mode can be on with nothing chosen, for example after a long press on a read mail,
    // and then there is nothing to send.
    markReadButton_->setEnabled(!selection_.empty());
}

}  // namespace qv
