#pragma once

#include <QRect>
#include <QStyledItemDelegate>

namespace qv {

// Where the parts of a mail row sit, for painting and sizing alike.
struct MailTileGeometry {
    QRect tile;  // the card; the row adds the gap to the next one below it
    QRect lead;  // the read/unread badge, or the check box in selection mode
    QRect title;
    QRect note;
    QRect day;
    QRect clock;
};

// Paints one received mail of a MailListModel as a rounded card: badge or check box, subject (and why the
// raw text is missing), day and time on the right. Hover, keyboard focus and the selection tint it.
class MailListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The space between two cards.
    static constexpr int kGap = 6;

    explicit MailListDelegate(QObject* parent = nullptr);

    MailTileGeometry geometry(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace qv
