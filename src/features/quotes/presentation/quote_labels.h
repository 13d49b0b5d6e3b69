/*
 * Turns stored strings and asset records into the texts and plain labels that quote widgets show.
 */
#pragma once

#include <QLabel>
#include <QString>

#include <string>
#include <vector>

#include "core/database/tables/asset_records.h"
#include "core/widgets/kit_style.h"

// Texts and labels the quote list and the quote dialog share.
namespace qv::quote_labels {

inline QString listText(const std::string& s) {
    return QString::fromStdString(s);
}

// Scans in order and returns the first match, or nullptr. The pointer refers into the vector, so
// it holds only while that vector lives unchanged.
inline const AssetRecord* findAsset(const std::vector<AssetRecord>& assets, const std::string& id) {
    for (const auto& a : assets)
        if (a.id == id) return &a;
    return nullptr;
}

inline QString assetLabel(const AssetRecord& a) {
    return listText(a.symbol) + QStringLiteral(" · ") + listText(a.name);
}

inline QLabel* textLabel(const QString& text, TextStyle style, TextColor color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Without this QLabel guesses the format, and a name with markup in it would be rendered as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    setTextStyle(label, style);
    setTextColor(label, color);
    return label;
}

}  // namespace qv::quote_labels
