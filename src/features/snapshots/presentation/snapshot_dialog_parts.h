#pragma once

#include <QFutureInterface>
#include <QString>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/database/tables/asset_records.h"
#include "core/widgets/app_dialog.h"

// Helpers the holding entry dialog and the snapshot detail dialog share.
namespace qv::snapshot_dialogs {

inline QString entryText(const std::string& s) {
    return QString::fromStdString(s);
}

inline const AssetRecord* entryAsset(const std::vector<AssetRecord>& assets, const std::string& id) {
    for (const auto& a : assets)
        if (a.id == id) return &a;
    return nullptr;
}

// The dialog's result as a future, read from the value it closes with.
template <class T>
QFuture<T> dialogAnswer(AppDialog* dialog, std::function<T(const QVariant&)> read) {
    QFutureInterface<T> answer;
    answer.reportStarted();
    auto future = answer.future();
    QObject::connect(dialog, &AppDialog::closed, [answer, read](const QVariant& result) mutable {
        if constexpr (!std::is_void_v<T>) answer.reportResult(read(result));
        answer.reportFinished();
    });
    return future;
}

}  // namespace qv::snapshot_dialogs
