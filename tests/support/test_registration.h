#pragma once
// Forced into every test source (-include): QTEST_MAIN and its kin register the test class under
// the file's name (BRIMLO_TEST_NAME) instead of defining main(), so one program per folder holds
// all of its test classes and tests/test_main.cpp runs the one CTest names.

#include <QTest>
// QTest declares a qfloat16 comparison; without the full type, QCOMPARE of two JSON values
// cannot rule that overload out.
#include <QtCore/qfloat16.h>

namespace brimlo::testing {

using TestMain = int (*)(int argc, char *argv[]);
bool registerTestMain(const char *name, TestMain main);

} // namespace brimlo::testing

#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...)                                                              \
    static int brimloTestMain(int argc, char *argv[]) {                                                  \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                               \
        __VA_ARGS__                                                                                      \
        TestObject tc;                                                                                   \
        QTEST_SET_MAIN_SOURCE_PATH                                                                       \
        return QTest::qExec(&tc, argc, argv);                                                            \
    }                                                                                                    \
    [[maybe_unused]] static const bool brimloTestRegistered =                                            \
        ::brimlo::testing::registerTestMain(BRIMLO_TEST_NAME, &brimloTestMain);
