#pragma once
// The entry point shared by the benchmark programs: a QApplication on the offscreen platform (unless
// QT_QPA_PLATFORM names another), then Google Benchmark's own flags and run. Fixtures that hold widgets
// register their teardown, which runs while the application object still exists.

#include <QApplication>

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

namespace pelch::bench {

inline std::vector<std::function<void()>>& teardowns() {
    static std::vector<std::function<void()>> list;
    return list;
}

}  // namespace pelch::bench

#define PELCH_BENCHMARK_MAIN()                                                                       \
    int main(int argc, char** argv) {                                                                \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen"); \
        QApplication app(argc, argv);                                                                \
        benchmark::Initialize(&argc, argv);                                                          \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;                            \
        benchmark::RunSpecifiedBenchmarks();                                                         \
        benchmark::Shutdown();                                                                       \
        for (auto& teardown : pelch::bench::teardowns()) teardown();                                 \
        return 0;                                                                                    \
    }
