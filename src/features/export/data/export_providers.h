#pragma once

#include "platform/state/provider.h"

#include <memory>

namespace qv {

class ExportFileSaver;

extern const Provider<std::shared_ptr<ExportFileSaver>> exportFileSaverProvider;

}  // namespace qv
