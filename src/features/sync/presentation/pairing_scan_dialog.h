#pragma once

#include "features/sync/domain/pairing_invite.h"
#include "platform/state/provider.h"

#include <QFuture>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace qv {

class ChannelRegistry;

// Where the scan dialog gets a picture of an invite's QR code from: an image file the user picks.
class PairingImagePicker {
public:
    virtual ~PairingImagePicker() = default;
    // The chosen file's path; nothing when the user cancels.
    virtual QFuture<std::optional<QString>> pick() = 0;
};

// Over the host's open panel, images only.
class FileSelectorPairingImagePicker final : public PairingImagePicker {
public:
    explicit FileSelectorPairingImagePicker(const ChannelRegistry& channels) : channels_(channels) {}
    QFuture<std::optional<QString>> pick() override;

private:
    const ChannelRegistry& channels_;
};

extern const Provider<std::shared_ptr<PairingImagePicker>> pairingImagePickerProvider;

// The texts of the QR codes in the image file at `path` (none when it is not a readable picture or shows no
// code). Blocking: run it on a worker.
std::vector<std::string> readQrCodesFromFile(const QString& path);

// What one scan found, as the dialog judges it: the first non-empty text decides.
struct PairingScanOutcome {
    std::optional<ScannedPairingInvite> invite;
    bool noCode = false;  // nothing readable was found; otherwise a text that is not an invite
};
PairingScanOutcome judgePairingScan(const std::vector<std::string>& texts);

// The scan dialog: reads an invite's QR code from an image file or from the clipboard (a picture of the code or
// its text). A code that is not an invite shows the invalid-code text and keeps the dialog open; the first
// valid one closes it with the invite's fields. Nothing when cancelled.
QFuture<std::optional<ScannedPairingInvite>> showPairingScanDialog(QWidget* context);

}  // namespace qv
