#pragma once

#include <QObject>

#include <cstdio>
#include <memory>
#include <string>

namespace qv::bench {

// Tells where the UI thread stalls: every event (and every stretch between waking up and the next
// event) that keeps the thread busy longer than the threshold is recorded with the receiver's class
// and the event's type. A watchdog thread samples the UI thread's stack while such an event runs (a
// signal makes the thread record its own return addresses), so a long continuation shows the code it
// was in, not only "a queued call". Build and use it on the UI thread; one at a time.
class UiStallRecorder : public QObject {
public:
    // `sampleFromMs` (default: the threshold) is when the watchdog starts sampling a running event, and
    // the events at least that long are listed too, so that those just under the threshold show up.
    explicit UiStallRecorder(double thresholdMs = 50, double sampleFromMs = -1);
    ~UiStallRecorder() override;
    UiStallRecorder(const UiStallRecorder&) = delete;
    UiStallRecorder& operator=(const UiStallRecorder&) = delete;

    // Forgets what was recorded and starts watching.
    void start();
    void stop();
    // The longest stalls first, each with the stack samples taken while it ran.
    void print(std::FILE* out, int maxStalls = 8) const;
    // Printed with the list, to say which part of a run it covers.
    void setLabel(std::string label);
    double longestMs() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qv::bench
