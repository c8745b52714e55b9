// The one main() of every test program. It fixes what the tests' rules depend on before anything
// reads it: the offscreen platform (widget tests need no display), the German language and the
// zone Europe/Berlin, whose daylight-saving changes the day rules are tested across.
#include <QApplication>
#include <ctime>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "Europe/Berlin");
    qputenv("LANG", "de_DE.UTF-8");
    tzset();
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
