/*
 * Shows a mailbox card above a filtered, paged mail list, and lets the user open mails or choose
 * unread ones to mark as read. Opening a mail or another page goes out through the callbacks in
 * Navigation. Clicks and keys on the rows lead to the same tap and long-press actions that callers
 * can run directly, and the selection mode decides whether a tap opens or chooses.
 */
#pragma once

#include "platform/state/consumer_widget.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

template <typename T>
class QFuture;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace qv {

class AppPage;
class MailApi;
class MailListModel;
class MailListPaging;
class MailListView;
class MailSelection;
struct MailboxInfo;
struct MailItem;

// The received broker mails of the user's cloud mailbox, with the mailbox card, filters and bulk mark-read.
class MailInboxPage : public ConsumerWidget {
    Q_OBJECT
public:
    struct Navigation {
        std::function<void(const std::string& location)> push;
        std::function<void(const std::string& mailId)> openMail;
    };
    explicit MailInboxPage(Navigation navigation, QWidget* parent = nullptr);
    // State is incomplete in this header, so the destructor has to be defined where State is
    // complete; std::unique_ptr cannot delete it otherwise.
    ~MailInboxPage() override;

    AppPage* appPage() const { return appPage_; }
    const std::optional<MailboxInfo>& mailbox() const;
    const std::vector<MailItem>& items() const;
    const std::string& filter() const { return filter_; }
    bool isLoading() const { return loading_; }
    bool selectionMode() const { return selectionMode_; }
    const MailSelection& selection() const;

    // The page's actions, as the app bar, the card and the rows run them.
    void refresh();
    void reloadList();
    void loadMore();
    void setFilter(const std::string& filter);
    void toggleSelection();
    // Outside selection mode this opens the mail. Inside it an unread mail is toggled, while a
    // read one still opens.
    void tapMail(const std::string& id);
    // Starts selection mode with this mail chosen; on a read mail the mode starts with nothing
    // chosen.
    void longPressMail(const std::string& id);
    void markSelected();

protected:
    void build() override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restoreCachedMailbox();
    void cacheMailbox(const std::optional<MailboxInfo>& mailbox);
    void updateMailPoll(const std::optional<MailboxInfo>& mailbox);
    // A mailbox call (create, pause or enable, rotate): the page refreshes after it, a failure shows.
    void changeMailbox(const std::function<QFuture<MailboxInfo>(MailApi&)>& call);
    void failRefresh(int ticket, const QString& message);
    // The mail service, or none when it cannot be had.
    std::shared_ptr<MailApi> mailApi();
    void applyMailbox();
    void toggleEnabled();
    void rotate();
    void copyAddress();
    void openMail(const std::string& id);
    // The id lists are sent in order as separate requests: 250 chosen mails go out as 100, 100 and
    // 50.
    void markChunks(std::shared_ptr<std::vector<std::vector<std::string>>> chunks, std::size_t next,
                    std::size_t total);
    void showLimits();
    void showForwardGuide();
    void onScroll();
    void placeFilterBar();
    void render();
    void renderList();
    void updateSelectionBar();
    const MailItem* findItem(const std::string& id) const;

    Navigation navigation_;
    AppPage* appPage_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QWidget* spinnerPane_ = nullptr;
    QWidget* emptyPane_ = nullptr;
    QWidget* contentPane_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* listColumn_ = nullptr;
    QWidget* cardSlot_ = nullptr;
    QWidget* filterSpacer_ = nullptr;
    QWidget* filterBar_ = nullptr;
    QWidget* listArea_ = nullptr;
    MailListModel* listModel_ = nullptr;
    MailListView* listView_ = nullptr;
    QWidget* selectionBar_ = nullptr;
    QLabel* selectedLabel_ = nullptr;
    QWidget* markReadButton_ = nullptr;

    struct State;
    std::unique_ptr<State> state_;
    // Members are initialised in declaration order and a reference cannot be rebound, so state_
    // must stay above these references if they are to be bound into it.
    std::optional<MailboxInfo>& mailbox_;
    MailListPaging& paging_;
    MailSelection& selection_;
    // Sent with the list request as its status, for example status=unread.
    std::string filter_ = "unread";
    // True from the start, so the page does not pass for loaded before its first answer.
    bool loading_ = true;
    std::optional<QString> errorText_;
    bool selectionMode_ = false;
    bool rotateAllowed_ = false;
    bool started_ = false;
    bool refreshOnReturn_ = false;
    int refreshTicket_ = 0;
};

}  // namespace qv
