#pragma once

#include <QFuture>

#include <optional>

#include "core/database/tables/platform_records.h"

class QWidget;

namespace qv {

// The platform form in an in-window dialog; true after a save, false when cancelled or dismissed. The
// context must sit below a ProviderScope.
QFuture<bool> showPlatformFormDialog(QWidget* context, const std::optional<PlatformRecord>& platform = std::nullopt);

}  // namespace qv
