/*
 * Builds the program list from stored rows and answers simple questions about one program.
 * assembleNcPrograms() groups the version rows by program, joins each group to its program row and
 * sorts the result. current(), fileName() and folder() work out their answers from the finished
 * value on each call.
 */
#include "features/nc/domain/nc_program.h"

#include <QHash>
#include <algorithm>

namespace tervix {

// The pointer leads into versions, so it holds only while this program lives and its list stays
// unchanged. A current id that matches no listed version falls through to the first one.
const NcVersion* NcProgram::current() const {
    if (currentVersionId) {
        for (const NcVersion& version : versions) {
            if (version.id == *currentVersionId)
                return &version;
        }
    }
    return versions.isEmpty() ? nullptr : &versions.first();
}

QString NcProgram::fileName() const {
    // Without a slash lastIndexOf() gives -1, so mid(0) returns the whole path.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString NcProgram::folder() const {
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    return cut < 0 ? QString() : path.left(cut);
}

QList<NcProgram> assembleNcPrograms(const QList<NcProgramRecord>& programs,
                                    const QList<NcVersionRecord>& versionsNewestFirst) {
    QHash<QString, QList<NcVersion>> versionsByProgram;
    // Appending in input order keeps each program's versions newest first, which current() relies
    // on.
    for (const NcVersionRecord& v : versionsNewestFirst)
        versionsByProgram[v.programId].append(
            NcVersion{v.id, v.size, v.fileModifiedAt, v.createdAt});

    struct Keyed {
        QString key;
        NcProgram program;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(std::size_t(programs.size()));
    for (const NcProgramRecord& p : programs) {
        keyed.push_back(
            {p.path.toLower(), NcProgram{p.id, p.path, p.partId, p.assignedManually, p.missing,
                                         p.currentVersionId, versionsByProgram.value(p.id)}});
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    QList<NcProgram> result;
    result.reserve(qsizetype(keyed.size()));
    for (Keyed& k : keyed)
        result.append(std::move(k.program));
    return result;
}

QString ncFolderUnreachableMessage(const QString& folder) {
    return QStringLiteral("Der NC-Ordner „%1“ ist nicht erreichbar.").arg(folder);
}

} // namespace tervix
