#pragma once
// The unit, GUI and integration tests are built into one program per kind (linking fifty programs of
// the whole client cost more than compiling them). Each test file registers its class under the file's
// name, and the program's first argument says which one runs, so that every test file still runs in a
// process of its own: `pelch_tests_unit test_json [QtTest options]`.

#include <QTest>

namespace pelch::test {

// The application object that the test needs, as QTest's QTEST_MAIN, QTEST_GUILESS_MAIN and
// QTEST_APPLESS_MAIN make it; WidgetsOwnDpi is a QApplication without QtTest's fixed 96 dpi.
enum class TestApp { Widgets, WidgetsOwnDpi, Core, None };

using TestRun = int (*)(int argc, char** argv);

// Registers the test class of the source file `file` under the file's base name. `before_app` runs
// before the application object is made (for settings that the toolkit reads only then).
bool register_test(const char* file, TestApp app, TestRun run, void (*before_app)() = nullptr);

template <class Test>
int run_test(int argc, char** argv) {
    Test test;
    return QTest::qExec(&test, argc, argv);
}

}  // namespace pelch::test

#define PELCH_TEST_REGISTER(Class, app, before_app)                                               \
    namespace {                                                                                   \
    const bool pelch_test_registered =                                                            \
        ::pelch::test::register_test(__FILE__, app, &::pelch::test::run_test<Class>, before_app); \
    }

#define PELCH_TEST_MAIN(Class) PELCH_TEST_REGISTER(Class, ::pelch::test::TestApp::Widgets, nullptr)
#define PELCH_TEST_GUILESS_MAIN(Class) PELCH_TEST_REGISTER(Class, ::pelch::test::TestApp::Core, nullptr)
#define PELCH_TEST_APPLESS_MAIN(Class) PELCH_TEST_REGISTER(Class, ::pelch::test::TestApp::None, nullptr)
