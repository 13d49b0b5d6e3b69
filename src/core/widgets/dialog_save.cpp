#include "core/widgets/dialog_save.h"

#include "core/async/continue_on.h"
#include "core/widgets/app_dialog.h"

#include <QPointer>
#include <QWidget>

namespace qv {

void closeDialogWhenDone(const QFuture<void>& done, QWidget* content,
                         std::function<void(const std::exception_ptr&)> onFailed) {
    QPointer<QWidget> self(content);
    whenFinished(done, content, [self, onFailed = std::move(onFailed)](const QFuture<void>& finished) {
        if (!self) return;
        try {
            QFuture<void> copy = finished;
            copy.waitForFinished();
        } catch (...) {
            onFailed(std::current_exception());
            return;
        }
        if (auto* d = AppDialog::of(self.data())) d->done(true);
    });
}

}  // namespace qv
