#include <benchmark/benchmark.h>

#include <QCoreApplication>

// Some benchmarks drive Qt's event loop or database thread, so an application object exists.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
