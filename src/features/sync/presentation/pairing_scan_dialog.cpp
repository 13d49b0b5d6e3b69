/*
 * Lets the user hand over a pairing invite as an image file or through the clipboard, and returns
 * it as a future. Both sources are reduced to a list of texts, which judgePairingScan turns into
 * an invite, an invalid code or no code. Decoding pictures runs on a worker, while widgets are
 * touched only in the callbacks bound to the dialog body. The body's `busy` flag lets one source
 * run at a time, and `handled` lets one invite through. The invite leaves through the dialog's
 * close result, from which the returned future is completed.
 */
#include "features/sync/presentation/pairing_scan_dialog.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/forms/busy_button.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "features/sync/presentation/pairing_qr_code.h"
#include "l10n/generated/app_localizations.h"
#include "platform/channels/channel_names.h"
#include "platform/channels/channel_registry.h"
#include "platform/services/app_service_providers.h"
#include "platform/state/consumer_widget.h"

#include <QClipboard>
#include <QFutureInterface>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <nlohmann/json.hpp>

namespace qv {

QFuture<std::optional<QString>> FileSelectorPairingImagePicker::pick() {
    using Result = std::optional<QString>;
    try {
        const nlohmann::json args = {
            {"typeGroups",
             nlohmann::json::array({{{"label", "Images"},
                                     {"extensions", {"png", "jpg", "jpeg", "bmp", "gif", "webp"}},
                                     {"mimeTypes", {"image/png", "image/jpeg", "image/bmp", "image/gif", "image/webp"}}}})}};
        const nlohmann::json answer = channels_.invoke(channels::kFileSelector, "openFile", args);
        // An answer that is not a string counts as a cancelled choice, not as an error.
        if (!answer.is_string()) return QtFuture::makeReadyFuture(Result());
        return QtFuture::makeReadyFuture(Result(QString::fromStdString(answer.get<std::string>())));
    } catch (...) {
        // A failing channel call becomes a failed future, so the caller meets the error where it
        // reads the result and not at the call to pick().
        return QtFuture::makeExceptionalFuture<Result>(std::current_exception());
    }
}

const Provider<std::shared_ptr<PairingImagePicker>> pairingImagePickerProvider{
    "pairingImagePickerProvider", [](Ref& ref) -> std::shared_ptr<PairingImagePicker> {
        // The picker keeps only a reference to the registry, so the registry has to outlive it.
        return std::make_shared<FileSelectorPairingImagePicker>(*ref.watch(channelRegistryProvider));
    }};

std::vector<std::string> readQrCodesFromFile(const QString& path) {
    QImageReader reader(path);
    // A picture of a QR code is small; a huge one (or a file that only claims to be a picture) is not read.
    const QSize size = reader.size();
    // The size is asked for before the pixels are decoded. Widening to 64 bits first keeps the
    // product from overflowing: 8000 x 5000 is exactly the limit and passes, 8000 x 5001 does not.
    // When the reader cannot tell the size, the check is skipped and read() decides.
    if (size.isValid() && static_cast<qint64>(size.width()) * size.height() > 40'000'000) return {};
    QImage image;
    if (!reader.read(&image)) return {};
    return readQrCodes(image);
}

// Has three outcomes: an invite, no code at all, or neither, which means a text was there but did
// not parse. For {"", "abc"} the empty entry is skipped and "abc" alone is parsed; if that gives
// no invite, noCode stays false and the dialog shows its invalid-code text. Texts after the first
// non-empty one are not looked at.
PairingScanOutcome judgePairingScan(const std::vector<std::string>& texts) {
    PairingScanOutcome out;
    for (const auto& text : texts) {
        if (text.empty()) continue;
        out.invite = parsePairingPayload(text);
        return out;
    }
    out.noCode = true;
    return out;
}

namespace {

// The clipboard's QR code: a picture of it, or its text as a scanner would read it.
QFuture<std::vector<std::string>> scanClipboard() {
    // The clipboard belongs to the GUI thread and owns the mime data, so this must run there. The
    // image is taken out before the worker starts, and the worker sees only its own QImage.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data && data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        return QtConcurrent::run([image] { return readQrCodes(image); });
    }
    // Trimming drops spaces and line breaks picked up while copying; text that is blank after that
    // gives an empty list and so ends as no code.
    const QString text = data ? data->text().trimmed() : QString();
    std::vector<std::string> texts;
    if (!text.isEmpty()) texts.push_back(text.toStdString());
    return QtFuture::makeReadyFuture(texts);
}

// Holds the widgets and flags that the callbacks in showPairingScanDialog share. They reach them
// through a QPointer, since a reading can finish after the dialog is gone.
class PairingScanBody : public QWidget {
public:
    PairingScanBody() {
        setObjectName("PairingScanDialog");
        setMinimumWidth(400);
    }
    QLabel* error = nullptr;
    BusyButton* openImage = nullptr;
    BusyButton* paste = nullptr;
    // Set once an invite has been passed on; readings that end later are then ignored.
    bool handled = false;
    // Covers both buttons, and also the time the file panel is open, when neither button shows as
    // busy yet.
    bool busy = false;
};

}  // namespace

QFuture<std::optional<ScannedPairingInvite>> showPairingScanDialog(QWidget* context) {
    const AppLocalizations& l = l10nOrEnglish(context);
    auto* body = new PairingScanBody;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::md);
    column->addWidget(AppDialog::titleLabel(l.cloudSyncScanCode(), body));
    auto* frame = new QWidget(body);
    frame->setObjectName("pairingScanFrame");
    frame->setFixedSize(280, 280);
    frame->setAttribute(Qt::WA_StyledBackground);
    frame->setStyleSheet(QStringLiteral("QWidget#pairingScanFrame { background: %1; border-radius: 16px; }")
                             .arg(cssColor(Theme::of(context).colors.surfaceContainerHighest)));
    auto* frameColumn = new QVBoxLayout(frame);
    frameColumn->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl);
    frameColumn->setSpacing(spacing::md);
    auto* icon = new IconLabel(QStringLiteral("qr_code_scanner"), 64, frame);
    frameColumn->addStretch(1);
    frameColumn->addWidget(icon, 0, Qt::AlignHCenter);
    auto* intro = AppDialog::messageLabel(l.cloudSyncScanIntro(), frame);
    intro->setAlignment(Qt::AlignHCenter);
    frameColumn->addWidget(intro);
    frameColumn->addStretch(1);
    column->addWidget(frame, 0, Qt::AlignHCenter);
    body->error = new QLabel(body);
    body->error->setObjectName("pairingScanError");
    body->error->setTextFormat(Qt::PlainText);
    body->error->setWordWrap(true);
    setTextStyle(body->error, TextStyle::bodyMedium);
    setTextColor(body->error, TextColor::error);
    body->error->hide();
    column->addWidget(body->error);
    auto* sources = new QHBoxLayout;
    sources->setSpacing(spacing::sm);
    body->openImage = new BusyButton(l.cloudSyncScanOpenImage(), ButtonVariant::outlined, body);
    body->openImage->setObjectName("pairingScanOpenImage");
    body->paste = new BusyButton(l.cloudSyncScanPaste(), ButtonVariant::outlined, body);
    body->paste->setObjectName("pairingScanPaste");
    sources->addWidget(body->openImage, 1);
    sources->addWidget(body->paste, 1);
    column->addLayout(sources);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    QPushButton* cancel = createButton(l.commonCancel(), ButtonVariant::text, {}, body);
    cancel->setObjectName("pairingScanCancel");
    actions->addWidget(cancel);
    column->addLayout(actions);

    AppDialog* dialog = AppDialog::show(context, body, {.barrierDismissible = true, .maxWidth = 460});
    dialog->setObjectName("PairingScanDialogHost");
    // Both pointers turn null when their widget is destroyed, which is what the callbacks below
    // test before touching anything.
    QPointer<AppDialog> guard(dialog);
    QPointer<PairingScanBody> self(body);
    // Copied as strings so that the callbacks do not hold on to the localization reference.
    const QString invalid = l.cloudSyncScanInvalid();
    const QString noCode = l.cloudSyncScanNoCode();
    // Every reading ends here; the first invite closes the dialog, anything else keeps it open with the reason.
    auto detect = [guard, self, invalid, noCode](const std::vector<std::string>& texts) {
        // A reading that ends after the dialog has closed or after an invite was accepted has no
        // effect.
        if (!guard || !self || self->handled) return;
        const PairingScanOutcome outcome = judgePairingScan(texts);
        if (outcome.invite) {
            self->handled = true;
            // The order and the count of three are a contract with the closed handler below. A
            // missing fingerprint travels as an empty string and becomes nullopt again there.
            guard->done(QVariant::fromValue(QStringList{QString::fromStdString(outcome.invite->pairId),
                                                        QString::fromStdString(outcome.invite->code),
                                                        outcome.invite->keyFingerprint
                                                            ? QString::fromStdString(*outcome.invite->keyFingerprint)
                                                            : QString()}));
            return;
        }
        // Reached only without an invite, so noCode alone picks between the two messages.
        self->error->setText(outcome.noCode ? noCode : invalid);
        self->error->show();
    };
    // Shared by both sources: marks the dialog busy, waits for the texts and hands them to
    // `detect`. The busy state is cleared first, so a rejected code leaves the buttons ready for
    // another try.
    auto run = [self, detect](BusyButton* button, QFuture<std::vector<std::string>> reading) {
        if (!self) return;
        self->busy = true;
        button->setBusy(true);
        QPointer<BusyButton> b(button);
        whenFinished(reading, self, [self, b, detect](const QFuture<std::vector<std::string>>& done) {
            if (!self) return;
            self->busy = false;
            if (b) b->setBusy(false);
            std::vector<std::string> texts;
            try {
                // result() rethrows what the worker threw; `texts` then stays empty and is judged
                // as no code.
                texts = done.result();
            } catch (...) {
                // An unreadable source reads as no code at all.
            }
            detect(texts);
        });
    };
    QPointer<QWidget> ctx(context);
    QObject::connect(body->openImage, &QPushButton::clicked, body, [self, run, ctx] {
        if (!self || self->busy) return;
        ProviderContainer* container = ProviderScope::of(self);
        if (!container) return;
        auto picker = container->read(pairingImagePickerProvider);
        // Blocks a second panel or a paste while the user is choosing. It is released once the
        // pick ends, and `run` sets it again for the reading itself.
        self->busy = true;
        whenFinished(picker->pick(), self, [self, run](const QFuture<std::optional<QString>>& picked) {
            if (!self) return;
            self->busy = false;
            std::optional<QString> path;
            try {
                // A failed pick leaves `path` empty and is treated like a cancelled one: no
                // message, and the dialog stays open.
                path = picked.result();
            } catch (...) {
            }
            if (!path) return;
            run(self->openImage, QtConcurrent::run([p = *path] { return readQrCodesFromFile(p); }));
        });
    });
    QObject::connect(body->paste, &QPushButton::clicked, body, [self, run] {
        if (!self || self->busy) return;
        run(self->paste, scanClipboard());
    });
    QObject::connect(cancel, &QPushButton::clicked, dialog, [guard] {
        if (guard) guard->done();
    });
    body->openImage->setFocus(Qt::OtherFocusReason);

    // Copies of a QFutureInterface share one state, so the copy held by the closed handler
    // completes the future returned here.
    QFutureInterface<std::optional<ScannedPairingInvite>> answer;
    answer.reportStarted();
    auto future = answer.future();
    QObject::connect(dialog, &AppDialog::closed, [answer](const QVariant& result) mutable {
        std::optional<ScannedPairingInvite> out;
        // A close without a valid list of three strings yields nullopt, so the caller still gets a
        // result to read.
        if (result.isValid()) {
            const QStringList parts = result.toStringList();
            if (parts.size() == 3) {
                out = ScannedPairingInvite{parts[0].toStdString(), parts[1].toStdString(), std::nullopt};
                if (!parts[2].isEmpty()) out->keyFingerprint = parts[2].toStdString();
            }
        }
        // The result has to be in place before the future finishes, because waiting callers read
        // it from then on.
        answer.reportResult(out);
        answer.reportFinished();
    });
    return future;
}

}  // namespace qv
