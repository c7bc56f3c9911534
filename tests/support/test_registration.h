#pragma once
// Forced into every test source (-include): QTEST_MAIN and its kin register the test class under
// its file's name instead of defining main(), so one program per folder holds all of its test
// classes and tests/test_main.cpp runs the one CTest names. Several test files may share one
// compiled batch, so nothing here may define a name twice in one translation unit.

#include <QTest>
// QTest declares a qfloat16 comparison; without the full type, QCOMPARE of two JSON values
// cannot rule that overload out.
#include <QtCore/qfloat16.h>

namespace brimlo::testing {

using TestMain = int (*)(int argc, char *argv[]);
// `sourcePath` is the test file's __FILE__; the test is registered under its base name.
bool registerTestMain(const char *sourcePath, TestMain main);

} // namespace brimlo::testing

#define BRIMLO_TEST_CONCAT_(a, b) a##b
#define BRIMLO_TEST_CONCAT(a, b) BRIMLO_TEST_CONCAT_(a, b)

#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...)                                                              \
    [[maybe_unused]] static const bool BRIMLO_TEST_CONCAT(brimloTestRegistered, __COUNTER__) =           \
        ::brimlo::testing::registerTestMain(__FILE__, [](int argc, char *argv[]) -> int {                \
            QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                           \
            __VA_ARGS__                                                                                  \
            TestObject tc;                                                                               \
            QTEST_SET_MAIN_SOURCE_PATH                                                                   \
            return QTest::qExec(&tc, argc, argv);                                                        \
        });
