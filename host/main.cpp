#include "host_channels.h"
#include "host_identity.h"
#include "host_window.h"
#include "root/app_main.h"

#include <QApplication>

int main(int argc, char** argv) {
    // Without TZ the C library looks at the zone file again for every local time it converts;
    // naming the system's zone once keeps date-heavy queries fast and changes nothing else.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    // Workers start here: the environment is set above, before any other thread could read it.
    tervix::startBeforeApplication();
    // The arguments without the program path, taken before QApplication removes the options it
    // knows itself: every argument reaches the application.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QApplication application(argc, argv);
    tervix::startReadingFonts();
    tervix::host::startConnectingBuses();
    const tervix::HostIdentity identity = tervix::host::buildIdentity();
    QApplication::setOrganizationName(identity.companyName);
    QApplication::setApplicationName(identity.productName);
    QApplication::setApplicationVersion(QStringLiteral("%1.%2.%3+%4")
                                            .arg(identity.major)
                                            .arg(identity.minor)
                                            .arg(identity.patch)
                                            .arg(identity.build));

    tervix::host::HostWindow window;
    tervix::HostContext context;
    context.identity = identity;
    context.arguments = arguments;
    context.window = &window;
    context.channels = tervix::host::createChannels(&window);

    if (const std::optional<int> exitCode = tervix::appMain(context))
        return *exitCode;
    tervix::host::installHostHandlers(context.channels, &window);
    // Painted while the database's worker opens the database (the window is not shown before).
    QApplication::setWindowIcon(tervix::applicationIcon());
    window.show();
    return QApplication::exec();
}
