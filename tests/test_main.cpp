// The main() of a test program that holds several test classes: the first argument names the
// test (its file name, as CTest registers it); the rest goes to QtTest.

#include "support/test_registration.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace brimlo::testing {

namespace {
std::map<std::string, TestMain> &registry() {
    static std::map<std::string, TestMain> tests;
    return tests;
}
} // namespace

bool registerTestMain(const char *sourcePath, TestMain main) {
    std::string name = sourcePath;
    if (const auto slash = name.find_last_of('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (const auto dot = name.rfind('.'); dot != std::string::npos)
        name.erase(dot);
    return registry().emplace(std::move(name), main).second;
}

} // namespace brimlo::testing

int main(int argc, char *argv[]) {
    const auto &tests = brimlo::testing::registry();
    const auto found = argc > 1 ? tests.find(argv[1]) : tests.end();
    if (found == tests.end()) {
        std::fprintf(stderr, "usage: %s <test> [QtTest options]; tests:", argv[0]);
        for (const auto &[name, main] : tests)
            std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    // Each test keeps the name (and so the data and settings folders) it had as its own program.
    QCoreApplication::setApplicationName(QString::fromLatin1(argv[1]));
    argv[1] = argv[0];
    return found->second(argc - 1, argv + 1);
}
