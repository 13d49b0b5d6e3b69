#pragma once

#include "platform/state/consumer_widget.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace qv {

class AppPage;
class BusyButton;
class FormTextField;
class PairingInvite;
class QrCodeView;
class ScrollColumn;

// Pairing, both halves. New-device mode: create an invite (QR code, pairing id, code and the fingerprint of
// this device's pairing key), check for the approval when asked, show the approving device's key beside this
// one's, and keep the sync key only once the user confirmed that the approving device shows the same key.
// Approve mode: take the pairing id and code (typed or scanned) and hand the sync key over, but only to the
// key whose fingerprint the new device shows; then show this device's key for the new device to compare.
class PairingPage : public ConsumerWidget {
    Q_OBJECT
public:
    // `onClose` (when given) gets a back arrow and Done: true once the key arrived, false when left without it.
    explicit PairingPage(bool newDevice, std::function<void(bool)> onClose = {}, QWidget* parent = nullptr);
    ~PairingPage() override;

    bool newDevice() const { return newDevice_; }
    void createInvite();
    void refreshPairing();
    void approve();
    void scanCode();

    bool isCreating() const { return creating_; }
    bool isApproving() const { return approving_; }
    bool isRefreshing() const { return refreshing_; }
    bool isCompleted() const { return completed_; }
    const PairingInvite* invite() const { return invite_.get(); }

protected:
    void build() override;

private:
    void rebuild();
    void fillNewDeviceCard(QWidget* card);
    void fillApproveCard(QWidget* card);
    void sendApproval(const std::string& pairId, const std::string& code, const std::string& expectedKey);
    void confirmApproverKey(const std::string& fingerprint);
    void finishPairing(const std::string& approverKey);
    void showFailure(std::exception_ptr error);
    std::int64_t nowMillis();

    bool newDevice_;
    std::function<void(bool)> onClose_;
    AppPage* page_ = nullptr;
    ScrollColumn* column_ = nullptr;

    // Approve mode: the inputs live across rebuilds.
    FormTextField* idField_ = nullptr;
    FormTextField* codeField_ = nullptr;
    BusyButton* approveButton_ = nullptr;
    QLabel* approveKey_ = nullptr;
    // The short fingerprint of the key the last approval used, shown for the new device to compare.
    QLabel* approvedKey_ = nullptr;
    std::string approvedWithKey_;
    // The key fingerprint a scanned invite carried, valid while the id field keeps the scanned id.
    std::optional<std::string> scannedKey_;
    std::string scannedPairId_;

    std::shared_ptr<PairingInvite> invite_;
    // New device: the approving device's key as the server handed it over, shown beside this device's.
    std::optional<std::string> approverKey_;
    bool creating_ = false;
    bool approving_ = false;
    bool refreshing_ = false;
    bool completed_ = false;
};

}  // namespace qv
