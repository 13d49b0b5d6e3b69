#include "features/export/data/export_providers.h"

#include "features/export/data/export_file_saver.h"
#include "platform/services/app_service_providers.h"

#include <QStandardPaths>

namespace qv {

const Provider<std::shared_ptr<ExportFileSaver>> exportFileSaverProvider{
    "exportFileSaverProvider", [](Ref& ref) {
        return std::make_shared<ExportFileSaver>(ref.watch(channelRegistryProvider), [] {
            return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
        });
    }};

}  // namespace qv
