// The entry point of the test programs that hold several test files (support/test_main.h).

#include "support/test_main.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace pelch::test {

namespace {

struct Registered {
    TestApp app;
    TestRun run;
    void (*before_app)();
};

// Filled by the tests' static initialisers, before main; a function-local map has no order problem.
std::map<std::string, Registered>& registry() {
    static std::map<std::string, Registered> tests;
    return tests;
}

}  // namespace

bool register_test(const char* file, TestApp app, TestRun run, void (*before_app)()) {
    const std::string name = QFileInfo(QString::fromUtf8(file)).completeBaseName().toStdString();
    const bool fresh = registry().emplace(name, Registered{app, run, before_app}).second;
    if (!fresh) {
        std::fprintf(stderr, "two test files are named %s\n", name.c_str());
        std::abort();
    }
    return true;
}

}  // namespace pelch::test

int main(int argc, char** argv) {
    using pelch::test::TestApp;
    const auto& tests = pelch::test::registry();
    const auto found = argc >= 2 ? tests.find(argv[1]) : tests.end();
    if (found == tests.end()) {
        std::fprintf(stderr, "usage: %s TEST [QtTest options]\ntests:", argv[0]);
        for (const auto& [name, test] : tests) std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    const auto& test = found->second;

    // QtTest sees the program's name and the options after the test's name, as if it were its own program.
    std::vector<char*> args{argv[0]};
    args.insert(args.end(), argv + 2, argv + argc);
    args.push_back(nullptr);
    int count = int(args.size()) - 1;

    if (test.before_app) test.before_app();
    switch (test.app) {
        case TestApp::Widgets: {
            QApplication app(count, args.data());
            app.setAttribute(Qt::AA_Use96Dpi, true);
            return test.run(count, args.data());
        }
        case TestApp::WidgetsOwnDpi: {
            QApplication app(count, args.data());
            return test.run(count, args.data());
        }
        case TestApp::Core: {
            QCoreApplication app(count, args.data());
            app.setAttribute(Qt::AA_Use96Dpi, true);
            return test.run(count, args.data());
        }
        case TestApp::None:
            break;
    }
    return test.run(count, args.data());
}
