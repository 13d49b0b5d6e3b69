/*
 * Wraps one child widget and opens or closes around it as the access policy changes. The
 * constructor only places the child; build() watches the policy and sets both the child's
 * visibility and the gate's own size limits.
 */
#include "platform/exposure/exposure_gates.h"

#include "platform/exposure/exposure_controller.h"

#include <QVBoxLayout>

namespace qv {

FeatureGate::FeatureGate(std::string featureKey, QWidget* child, QWidget* parent)
    : ConsumerWidget(parent), featureKey_(std::move(featureKey)), child_(child) {
    setObjectName("FeatureGate");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding the child to the layout makes the gate its Qt parent, so it is deleted with the gate.
    // A null child leaves an empty gate.
    if (child_) layout->addWidget(child_);
}

void FeatureGate::build() {
    const bool allowed = watch(accessPolicyProvider).canSeeFeature(featureKey_);
    if (child_) child_->setVisible(allowed);
    // Closed, the gate is an empty box of zero size.
    if (allowed) {
        // setFixedSize(0, 0) sets the minimum and the maximum, so opening has to lift both;
        // otherwise the gate would stay at zero size.
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        setFixedSize(0, 0);
    }
}

}  // namespace qv
