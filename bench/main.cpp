#include <benchmark/benchmark.h>

#include <QApplication>

#include <clocale>

#include "core/memory/heap_settings.h"

// Some benchmarks drive Qt's event loop or database thread, and a few lay out and paint pages, so a
// widget application exists (offscreen unless a platform is named).
int main(int argc, char** argv) {
    // As the app runs: its heap settings decide how much of a large run stays resident.
    qv::applyHeapSettings();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");  // as the program does: numbers in data are written with a point
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
