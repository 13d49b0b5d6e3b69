#pragma once

#include <QAbstractListModel>
#include <QString>

#include <string>
#include <vector>

namespace qv {

class MailStrings;
struct MailItem;

// One received mail as its list row shows it.
struct MailListRow {
    std::string id;
    QString title;  // the decoded subject, or the no-subject text
    QString note;   // why the raw text is missing; empty when it is stored
    QString day;    // "03-05", local time
    QString clock;  // "10:21"
    bool unread = false;
};

MailListRow mailListRow(const MailItem& mail, const MailStrings& s);

// The rows of the inbox, with the selection the page keeps for marking read. Display is the title.
class MailListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        idRole = Qt::UserRole + 1,
        noteRole,
        dayRole,
        clockRole,
        unreadRole,
        selectedRole,
        selectionModeRole,
    };

    explicit MailListModel(QObject* parent = nullptr);

    void setRows(std::vector<MailListRow> rows, bool selectionMode, const std::vector<std::string>& selected);
    // One row changes, so choosing among hundreds stays quick.
    void setSelected(const std::string& id, bool selected);
    const std::vector<MailListRow>& rows() const { return rows_; }
    int rowOf(const std::string& id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<MailListRow> rows_;
    std::vector<bool> selected_;
    bool selectionMode_ = false;
};

}  // namespace qv
