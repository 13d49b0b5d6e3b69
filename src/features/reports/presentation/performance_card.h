#pragma once

#include <QPointer>

#include "platform/state/consumer_widget.h"

namespace qv {

class BenchmarkCard;
enum class MeasureProfile : std::uint8_t;
struct PerformanceMetrics;
template <class T>
class AsyncValueView;

// The figures of the chosen range under the chosen profile, with the notes on their quality.
QWidget* createPerformanceCard(const PerformanceMetrics& metrics, MeasureProfile profile, const QWidget* context);

// The performance card and, below it, the benchmark comparison; a spinner until the first figures come,
// the failure with a retry. While new figures are worked out the old ones stay.
class PerformanceBlock : public ConsumerWidget {
    Q_OBJECT
public:
    explicit PerformanceBlock(QWidget* parent = nullptr);
    BenchmarkCard* benchmarkCard() const;

protected:
    void build() override;

private:
    QWidget* buildContent(const PerformanceMetrics& metrics, QWidget* previous);

    AsyncValueView<PerformanceMetrics>* view_ = nullptr;
    QPointer<QWidget> cardHost_;  // replaced (and deleted) by an error state
    QPointer<BenchmarkCard> benchmark_;
};

}  // namespace qv
