#pragma once

#include "platform/state/consumer_widget.h"

#include <QPointer>
#include <string>

namespace qv {

// Shows its child only while the access policy lets the feature through; otherwise it takes no space.
class FeatureGate : public ConsumerWidget {
    Q_OBJECT
public:
    FeatureGate(std::string featureKey, QWidget* child, QWidget* parent = nullptr);
    const std::string& featureKey() const { return featureKey_; }
    QWidget* child() const { return child_; }

protected:
    void build() override;

private:
    std::string featureKey_;
    QPointer<QWidget> child_;
};

}  // namespace qv
