#pragma once

#include "features/taxonomy/presentation/category_tree.h"

#include <QWidget>

#include <functional>
#include <vector>

class QMenu;

namespace qv {

// The category tree of one taxonomy as rows drawn in one widget (a taxonomy may hold thousands of categories):
// each row indented by its depth, a folder or label icon, the name and, for a residual category, the residual
// mark. Clicking a row, or Enter on the current one, opens its menu: edit, move up, move down, migrate,
// delete.
class CategoryRowsView : public QWidget {
    Q_OBJECT
public:
    enum class Action { edit, up, down, migrate, remove };
    static constexpr int kRowHeight = 40;

    explicit CategoryRowsView(std::vector<TaxonomyCategoryRecord> categories, QWidget* parent = nullptr);

    void setOnAction(std::function<void(Action, const TaxonomyCategoryRecord&)> onAction) { onAction_ = std::move(onAction); }
    int rowCount() const { return static_cast<int>(rows_.size()); }
    const CategoryTreeRow& row(int index) const { return rows_[index]; }
    // Opens the menu of a row (as a click does) and returns it.
    QMenu* openMenu(int index);
    // What choosing a menu entry does.
    void trigger(int index, Action action);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int rowAt(double y) const;

    std::vector<TaxonomyCategoryRecord> categories_;
    std::vector<CategoryNode> roots_;
    std::vector<CategoryTreeRow> rows_;
    std::function<void(Action, const TaxonomyCategoryRecord&)> onAction_;
    int hovered_ = -1;
    int current_ = 0;
};

}  // namespace qv
