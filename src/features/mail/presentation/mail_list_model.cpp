/*
 * Turns stored mails into ready-to-show rows and serves them to a view as a flat list. Texts are
 * formatted once when a row is built, so data() only hands out stored values. Selection flags lie
 * in a vector parallel to the rows; setRows() rebuilds both inside one model reset, while
 * setSelected() changes a single flag and announces just that row.
 */
#include "features/mail/presentation/mail_list_model.h"

#include "core/time/date_time.h"
#include "features/mail/data/mail_records.h"
#include "features/mail/domain/mail_mime.h"
#include "features/mail/presentation/mail_strings.h"

#include <algorithm>

namespace qv {

namespace {

QString twoDigits(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

}  // namespace

MailListRow mailListRow(const MailItem& mail, const MailStrings& s) {
    MailListRow row;
    row.id = mail.id;
    // A mail counts as unread as long as it has no read time.
    row.unread = !mail.readAt;
    const std::string subject = mail.subject ? decodeRfc2047(*mail.subject) : std::string();
    // A subject of nothing but whitespace gets the placeholder too; otherwise the decoded subject
    // is kept untrimmed.
    row.title = QString::fromStdString(subject).trimmed().isEmpty() ? s.noSubject() : QString::fromStdString(subject);
    // The note stays empty when the raw mail is stored, and the delegate then reserves no line for
    // it.
    if (!mail.rawStored) row.note = mail.isTooLarge() ? s.tooLargeShort() : s.noBodyShort();
    const DateTimeFields f = mail.receivedAt.toLocal().fields();
    // Month 3, day 7 at 9:05 gives "03-07" and "09:05".
    row.day = twoDigits(f.month) + "-" + twoDigits(f.day);
    row.clock = twoDigits(f.hour) + ":" + twoDigits(f.minute);
    return row;
}

MailListModel::MailListModel(QObject* parent) : QAbstractListModel(parent) {}

void MailListModel::setRows(std::vector<MailListRow> rows, bool selectionMode, const std::vector<std::string>& selected) {
    beginResetModel();
    rows_ = std::move(rows);
    selectionMode_ = selectionMode;
    // Sized from rows_ after the move, since the flags must match the rows index by index.
    // Selected ids without a row are dropped.
    selected_.assign(rows_.size(), false);
    for (std::size_t i = 0; i < rows_.size(); ++i)
        selected_[i] = std::find(selected.begin(), selected.end(), rows_[i].id) != selected.end();
    endResetModel();
}

int MailListModel::rowOf(const std::string& id) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == id) return static_cast<int>(i);
    return -1;
}

void MailListModel::setSelected(const std::string& id, bool selected) {
    const int row = rowOf(id);
    // An unknown id or an unchanged flag ends here, so no needless change signal goes out.
    if (row < 0 || selected_[static_cast<std::size_t>(row)] == selected) return;
    selected_[static_cast<std::size_t>(row)] = selected;
    const QModelIndex at = index(row);
    emit dataChanged(at, at, {selectedRole});
}

int MailListModel::rowCount(const QModelIndex& parent) const {
    // List items have no children, so a valid parent reports zero rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant MailListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto i = static_cast<std::size_t>(index.row());
    const MailListRow& r = rows_[i];
    switch (role) {
    case Qt::DisplayRole: return r.title;
    case idRole: return QString::fromStdString(r.id);
    case noteRole: return r.note;
    case dayRole: return r.day;
    case clockRole: return r.clock;
    case unreadRole: return r.unread;
    case selectedRole: return bool(selected_[i]);
    case selectionModeRole: return selectionMode_;
    default: return {};
    }
}

}  // namespace qv
