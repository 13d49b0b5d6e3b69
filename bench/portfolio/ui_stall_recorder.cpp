/*
 * Cuts the UI thread's time into stretches and keeps the long ones with stack samples showing
 * where they were spent. An application event filter and the dispatcher's awake and aboutToBlock
 * signals set marks, and each new mark closes the stretch before it. Meanwhile a watchdog thread
 * polls the current mark's age and, once it is old enough, signals the UI thread, whose handler
 * writes its own backtrace into file-level buffers. Samples are filed under the mark's sequence
 * number, so the closing stretch can claim them. Stretches are kept only between start() and
 * stop(); print() then resolves addresses to names.
 */
#include "portfolio/ui_stall_recorder.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QMetaEnum>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <dlfcn.h>
#include <execinfo.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qv::bench {
namespace {

constexpr int kMaxFrames = 48;
constexpr int kSignal = SIGUSR2;
// With the default spacing, a 50 ms limit gives samples at about 50, 300, 550, 800, 1050 and 1300
// ms at the earliest; anything later in the stretch goes unsampled.
constexpr int kMaxSamplesPerStall = 6;
constexpr std::int64_t kResampleNs = 250'000'000;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The UI thread writes its stack here from the signal handler; the watchdog waits for `sampleReady`.
void* sampleFrames[kMaxFrames];
// A signal handler gets no user pointer, so the buffer is global and holds one sample at a time.
std::atomic<int> sampleDepth{0};
std::atomic<bool> sampleReady{false};

// Interrupts the UI thread at an arbitrary point, so errno is put back for code that was about to
// read it. The release store comes last: it publishes the frames and depth to the acquire load in
// watch().
void onSampleSignal(int) {
    const int saved = errno;
    sampleDepth.store(backtrace(sampleFrames, kMaxFrames), std::memory_order_relaxed);
    sampleReady.store(true, std::memory_order_release);
    errno = saved;
}

using Stack = std::vector<void*>;

// Types without an enum key, such as application-defined ones, come out by number: 1001 gives
// "event 1001".
std::string eventName(int type) {
    const char* key = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
    return key ? key : "event " + std::to_string(type);
}

struct Frame {
    std::string module;
    std::string function;
};

// Function names from the symbol table: dladdr for shared libraries, addr2line for the program itself
// (its file-local functions are not in the dynamic table).
std::map<void*, Frame> resolve(const std::vector<void*>& addresses) {
    std::map<void*, Frame> out;
    // Grouped by file so that one addr2line process serves all addresses of a module.
    std::map<std::string, std::vector<std::pair<void*, std::uintptr_t>>> byModule;
    // The program itself is read through /proc: a rebuild may have replaced the file meanwhile.
    Dl_info self{};
    dladdr(reinterpret_cast<void*>(&onSampleSignal), &self);
    for (void* a : addresses) {
        if (out.contains(a)) continue;
        Dl_info info{};
        Frame f;
        if (dladdr(a, &info) == 0 || info.dli_fname == nullptr) {
            f.module = "?";
            f.function = "?";
        } else {
            f.module = info.dli_fname;
            const auto slash = f.module.rfind('/');
            if (slash != std::string::npos) f.module = f.module.substr(slash + 1);
            if (info.dli_sname) f.function = info.dli_sname;
            // One byte back: a return address may already lie in the next function.
            const bool program = self.dli_fname && std::string(self.dli_fname) == info.dli_fname;
            // The pid is spelled out because /proc/self would mean the child process that opens
            // it. With base 0x400000, return address 0x401235 becomes offset 0x1234.
            byModule[program ? "/proc/" + std::to_string(getpid()) + "/exe" : std::string(info.dli_fname)].emplace_back(
                a, reinterpret_cast<std::uintptr_t>(a) - reinterpret_cast<std::uintptr_t>(info.dli_fbase) - 1);
        }
        out[a] = f;
    }
    for (const auto& [module, list] : byModule) {
        std::string command = "addr2line -f -C -e '" + module + "'";
        for (const auto& [a, offset] : list) {
            char b[32];
            std::snprintf(b, sizeof b, " 0x%zx", static_cast<std::size_t>(offset));
            command += b;
        }
        command += " 2>/dev/null";
        std::FILE* pipe = popen(command.c_str(), "r");
        // Without addr2line output the names found by dladdr stay in place.
        if (!pipe) continue;
        std::vector<std::string> lines;
        char buffer[8192];
        while (std::fgets(buffer, sizeof buffer, pipe)) {
            std::string line(buffer);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            lines.push_back(std::move(line));
        }
        pclose(pipe);
        // Two lines per address: the function, then the file and line.
        for (std::size_t i = 0; i < list.size() && 2 * i < lines.size(); ++i) {
            // Output follows the order of the list: the address at i = 2 has its function in
            // lines[4] and its source position, which is not used, in lines[5].
            const std::string& name = lines[2 * i];
            if (name != "??" && !name.empty()) out[list[i].first].function = name;
        }
    }
    return out;
}

// Matches substrings, so versioned names such as libQt6Core.so.6 count as library code. Modules
// not listed here, and the unknown "?", count as our own.
bool ownCode(const Frame& f) {
    return f.module.find("libQt") == std::string::npos && f.module.find("libc.so") == std::string::npos &&
           f.module.find("libstdc++") == std::string::npos && f.module.find("libglib") == std::string::npos;
}

std::string shortened(std::string text, std::size_t width) {
    // Counts bytes: a width of 150 keeps 147 and adds the dots. The width must be at least 3,
    // since the subtraction is unsigned.
    if (text.size() > width) text = text.substr(0, width - 3) + "...";
    return text;
}

}  // namespace

// Shared by the UI thread and the watchdog. The mutex guards running, quit, samples, stalls,
// longestMs and label; the atomics are read without it; receiverClass and eventType belong to the
// UI thread alone.
struct UiStallRecorder::State {
    struct Stall {
        double ms = 0;
        double atMs = 0;  // since start()
        std::string what;
        std::vector<Stack> samples;
    };

    double thresholdMs = 50;
    // The lower limit, from which stretches are sampled and kept; thresholdMs only decides which
    // of them print() counts in its headline.
    double sampleFromMs = 50;
    std::int64_t resampleNs = kResampleNs;
    std::string label;
    std::int64_t startedNs = 0;
    pthread_t uiThread{};
    struct sigaction previous {};

    // The event under way on the UI thread: written there, the watchdog reads the atomics.
    std::atomic<bool> busy{false};
    std::atomic<std::int64_t> markNs{0};
    std::atomic<std::uint64_t> markSeq{0};
    const char* receiverClass = nullptr;
    int eventType = -1;

    std::mutex mutex;
    std::condition_variable wake;
    bool running = false;
    bool quit = false;
    std::map<std::uint64_t, std::vector<Stack>> samples;  // by mark
    std::vector<Stall> stalls;
    double longestMs = 0;
    std::thread watchdog;
    std::vector<QMetaObject::Connection> connections;

    // Closes the stretch that began at the last mark; a long one is kept with its samples.
    void closeMark(std::int64_t now) {
        const std::uint64_t seq = markSeq.load();
        // Not busy means the dispatcher is asleep waiting for events, which is no stall.
        if (!busy.load()) return;
        const double ms = static_cast<double>(now - markNs.load()) / 1e6;
        std::lock_guard lock(mutex);
        if (!running) return;
        longestMs = std::max(longestMs, ms);
        // Taken out before the length test, so a short stretch leaves no entry behind in the map.
        auto taken = samples.extract(seq);
        if (ms < sampleFromMs) return;
        Stall s;
        s.ms = ms;
        s.atMs = static_cast<double>(markNs.load() - startedNs) / 1e6;
        s.what = receiverClass ? std::string(receiverClass) + " / " + eventName(eventType)
                               : std::string("between events (timers, posted-event queue)");
        if (!taken.empty()) s.samples = std::move(taken.mapped());
        stalls.push_back(std::move(s));
    }

    // closeMark() has to run first, as it reads the fields overwritten below. Only the start of an
    // event is seen, so an event delivered inside another ends the outer one's stretch, and time
    // after it returns is charged to the inner one until the next mark.
    void mark(const char* cls, int type) {
        const std::int64_t now = nowNs();
        closeMark(now);
        receiverClass = cls;
        eventType = type;
        markNs.store(now);
        markSeq.fetch_add(1);
        busy.store(true);
    }

    void watch() {
        std::int64_t lastSampleNs = 0;
        // No real mark has this number, so the first long stretch is always taken as new.
        std::uint64_t sampledSeq = ~0ull;
        int samplesOfSeq = 0;
        std::unique_lock lock(mutex);
        while (!quit) {
            // Releases the mutex while waiting. The timeout does the polling; the notification
            // only speeds up quitting.
            wake.wait_for(lock, std::chrono::milliseconds(5));
            if (!running || !busy.load()) continue;
            const std::uint64_t seq = markSeq.load();
            const std::int64_t now = nowNs();
            if (static_cast<double>(now - markNs.load()) / 1e6 < sampleFromMs) continue;
            // The cap and the spacing apply within one stretch; a new sequence number passes at
            // once.
            if (seq == sampledSeq && (samplesOfSeq >= kMaxSamplesPerStall || now - lastSampleNs < resampleNs))
                continue;
            // Waiting for the handler with the mutex held would block the UI thread in closeMark()
            // and lengthen the very stretch being measured.
            lock.unlock();
            sampleReady.store(false);
            pthread_kill(uiThread, kSignal);
            // Bounded, so a signal that is not handled in time cannot hang the watchdog or the
            // join in the destructor.
            const std::int64_t deadline = nowNs() + 200'000'000;
            while (!sampleReady.load(std::memory_order_acquire) && nowNs() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            lock.lock();
            if (!sampleReady.load(std::memory_order_acquire)) continue;
            // The stretch may have ended meanwhile: then the sample belongs to a later one and is dropped.
            if (markSeq.load() != seq) continue;
            const int depth = sampleDepth.load(std::memory_order_relaxed);
            samples[seq].emplace_back(sampleFrames, sampleFrames + depth);
            if (seq != sampledSeq) samplesOfSeq = 0;
            sampledSeq = seq;
            ++samplesOfSeq;
            lastSampleNs = now;
        }
    }
};

// Must run on the UI thread, since the calling thread is the one that gets signalled, and after
// the application object exists. The handler goes in before the watchdog starts, because SIGUSR2
// by default ends the process.
UiStallRecorder::UiStallRecorder(double thresholdMs, double sampleFromMs) : state_(std::make_unique<State>()) {
    state_->thresholdMs = thresholdMs;
    // For a threshold of 50, a sampleFromMs of 10 is used as it is, while 0 or 80 both give 50 and
    // keep the 250 ms spacing.
    state_->sampleFromMs = sampleFromMs > 0 ? std::min(sampleFromMs, thresholdMs) : thresholdMs;
    // Events under the threshold are short: sample them often enough to see where each went.
    if (state_->sampleFromMs < thresholdMs) state_->resampleNs = 8'000'000;
    state_->uiThread = pthread_self();
    void* warm[4];
    backtrace(warm, 4);  // loads the unwinder now, not inside the signal handler
    struct sigaction action {};
    action.sa_handler = onSampleSignal;
    // Lets restartable system calls on the UI thread resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(kSignal, &action, &state_->previous);
    state_->watchdog = std::thread([s = state_.get()] { s->watch(); });
    QCoreApplication::instance()->installEventFilter(this);
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
        State* s = state_.get();
        state_->connections.push_back(QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [s] {
            // Close before clearing busy, since closeMark() ignores an idle thread.
            s->closeMark(nowNs());
            s->busy.store(false);
        }));
        state_->connections.push_back(
            QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, this, [s] { s->mark(nullptr, -1); }));
    }
}

// The sources of marks go first. The watchdog is joined before the old signal action returns, as a
// late signal would otherwise reach that action.
UiStallRecorder::~UiStallRecorder() {
    for (const auto& c : state_->connections) QObject::disconnect(c);
    QCoreApplication::instance()->removeEventFilter(this);
    {
        std::lock_guard lock(state_->mutex);
        state_->quit = true;
    }
    state_->wake.notify_all();
    state_->watchdog.join();
    sigaction(kSignal, &state_->previous, nullptr);
}

void UiStallRecorder::start() {
    std::lock_guard lock(state_->mutex);
    state_->stalls.clear();
    state_->samples.clear();
    state_->longestMs = 0;
    // A stretch already under way keeps its earlier mark, so atMs can be negative: begun 120 ms
    // before start(), it prints as -120.
    state_->startedNs = nowNs();
    state_->running = true;
}

void UiStallRecorder::stop() {
    state_->closeMark(nowNs());
    state_->mark(nullptr, -1);
    std::lock_guard lock(state_->mutex);
    // Cleared last, because closeMark() keeps nothing once running is false.
    state_->running = false;
}

void UiStallRecorder::setLabel(std::string label) {
    std::lock_guard lock(state_->mutex);
    state_->label = std::move(label);
}

double UiStallRecorder::longestMs() const {
    std::lock_guard lock(state_->mutex);
    return state_->longestMs;
}

bool UiStallRecorder::eventFilter(QObject* watched, QEvent* event) {
    // The filter runs before delivery, so the mark starts the event's time; returning false lets
    // the event through.
    state_->mark(watched ? watched->metaObject()->className() : "?", static_cast<int>(event->type()));
    return false;
}

void UiStallRecorder::print(std::FILE* out, int maxStalls) const {
    std::vector<State::Stall> stalls;
    std::string label;
    double longest = 0;
    {
        // Copies under the lock, so that the slow symbol lookup and printing do not hold up the
        // other threads.
        std::lock_guard lock(state_->mutex);
        stalls = state_->stalls;
        label = state_->label.empty() ? "" : " (" + state_->label + ")";
        longest = state_->longestMs;
    }
    const double threshold = state_->thresholdMs;
    std::size_t over = 0;
    double total = 0;
    for (const auto& s : stalls) {
        // With a threshold of 50 and stalls of 80, 60 and 20 ms, the headline says 2 events and
        // 140 ms together, while the list below may show all three.
        if (s.ms < threshold) continue;
        ++over;
        total += s.ms;
    }
    if (over == 0)
        std::fprintf(out, "    no UI-thread event over %.0f ms%s; the longest %.0f ms\n", threshold, label.c_str(),
                     longest);
    else
        std::fprintf(out, "    %zu UI-thread events over %.0f ms%s (%.0f ms together)\n", over, threshold,
                     label.c_str(), total);
    if (stalls.empty()) return;
    std::sort(stalls.begin(), stalls.end(), [](const auto& a, const auto& b) { return a.ms > b.ms; });
    std::fprintf(out, "    the longest events from %.0f ms:\n", state_->sampleFromMs);
    if (static_cast<int>(stalls.size()) > maxStalls) stalls.resize(static_cast<std::size_t>(maxStalls));
    // All stacks are resolved in one call, which also guarantees that frames.at() below finds each
    // address.
    std::vector<void*> all;
    for (const auto& s : stalls)
        for (const auto& sample : s.samples) all.insert(all.end(), sample.begin(), sample.end());
    const auto frames = resolve(all);
    // Library frames by name too, for a stall inside the allocator or a lock.
    const bool allFrames = std::getenv("QV_BENCH_STALL_ALL_FRAMES") != nullptr;
    for (const auto& s : stalls) {
        std::fprintf(out, "    %8.0f ms at %+6.0f ms  %s, %zu stack samples\n", s.ms, s.atMs, s.what.c_str(),
                     s.samples.size());
        std::vector<std::string> printed;
        for (const auto& sample : s.samples) {
            // Our own frames, innermost first, past the signal handler; runs of library frames as one line.
            std::vector<std::string> lines;
            std::string run;
            int runCount = 0;
            // Frames 0 and 1 are the handler and the signal return. The limit is tested per frame
            // and a frame can add two lines, so 15 are possible.
            for (std::size_t i = 2; i < sample.size() && lines.size() < 14; ++i) {
                const Frame& f = frames.at(sample[i]);
                if (!allFrames && !ownCode(f)) {
                    // Own A, two frames of libQt6Core.so.6, one of libQt6Gui.so.6 and own B print
                    // as A, [libQt6Core.so.6 x2], [libQt6Gui.so.6 x1], B.
                    if (run != f.module) {
                        if (runCount) lines.push_back("[" + run + " x" + std::to_string(runCount) + "]");
                        run = f.module;
                        runCount = 0;
                    }
                    ++runCount;
                    continue;
                }
                if (runCount) lines.push_back("[" + run + " x" + std::to_string(runCount) + "]");
                runCount = 0;
                run.clear();
                lines.push_back(shortened(f.function.empty() ? "?" : f.function, 150) +
                                (allFrames ? " [" + f.module + "]" : ""));
            }
            // A run still open when the loop ends has not been written yet.
            if (runCount) lines.push_back("[" + run + " x" + std::to_string(runCount) + "]");
            std::string joined;
            for (const auto& l : lines) joined += l + "\n";
            // Compares the text, not the addresses, so samples at different points of the same
            // functions print once; the heading still counts them all.
            if (std::find(printed.begin(), printed.end(), joined) != printed.end()) continue;
            printed.push_back(joined);
            std::fprintf(out, "      sample:\n");
            for (const auto& l : lines) std::fprintf(out, "        %s\n", l.c_str());
        }
    }
    std::fflush(out);
}

}  // namespace qv::bench
