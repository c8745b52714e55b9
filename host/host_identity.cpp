/*
 * Turns the build's TERVIX_ macros into the identity record and derives the dotted application id
 * from the company macro and a fixed program name.
 */
#include "host_identity.h"

namespace tervix::host {

HostIdentity buildIdentity() {
    return HostIdentity{QStringLiteral(TERVIX_COMPANY_NAME),
                        QStringLiteral(TERVIX_PRODUCT_NAME),
                        TERVIX_VERSION_MAJOR,
                        TERVIX_VERSION_MINOR,
                        TERVIX_VERSION_PATCH,
                        TERVIX_VERSION_BUILD};
}

QString appUserModelId() {
    QString company = QStringLiteral(TERVIX_COMPANY_NAME);
    company.remove(QLatin1Char(' '));
    QString program = QStringLiteral("tervix.exe");
    // "tervix.exe" loses its last four characters and becomes "tervix"; the size test keeps a bare
    // ".exe" from ending up empty.
    if (program.size() > 4 && program.endsWith(QStringLiteral(".exe")))
        program.chop(4);
    return company + QLatin1Char('.') + program;
}

} // namespace tervix::host
