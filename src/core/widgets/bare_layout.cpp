/*
 * Builds margin-free row and column layouts from one template, so both treat margins and spacing
 * alike.
 */
#include "core/widgets/bare_layout.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace qv {

namespace {

template <class Layout>
Layout* bareLayout(QWidget* box, int spacing) {
    // Constructing the layout with box installs it there, so box must not already have a layout.
    auto* layout = new Layout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0) layout->setSpacing(spacing);
    return layout;
}

}  // namespace

QVBoxLayout* bareColumn(QWidget* box, int spacing) { return bareLayout<QVBoxLayout>(box, spacing); }

QHBoxLayout* bareRow(QWidget* box, int spacing) { return bareLayout<QHBoxLayout>(box, spacing); }

}  // namespace qv
