// docs/phone-link.md is what the phone app's makers build from: its tables of the remote database
// protocol must say what the code does.

#include "core/database/database_worker.h"
#include "core/database/sql_connection.h"
#include "core/error_texts.h"
#include "features/devices/data/remote_database_protocol.h"
#include "features/devices/link/link_exception.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <vector>

namespace protocol = tervix::remote_database;

namespace {

// Cells are trimmed text with their Markdown marks kept. Rows leave out the separator line and may
// be shorter than the header, so a column that might be absent is read with value().
struct Table {
    QStringList header;
    std::vector<QStringList> rows;
};

// Every markdown table of the doc, by the first cell of its header row.
QMap<QString, Table> tablesOf(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << path.toStdString();
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    auto cells = [](const QString& line) {
        // The outer bars leave an empty part at each end: "| 0 | request |" splits into four
        // parts, and mid(1, 2) keeps "0" and "request". A bar inside a cell would split it as
        // well.
        QStringList parts = line.trimmed().split(QLatin1Char('|'));
        parts = parts.mid(1, parts.size() - 2);
        for (QString& part : parts)
            part = part.trimmed();
        return parts;
    };
    QMap<QString, Table> tables;
    // Looks one line ahead, because a line with a bar is a header only if a separator line follows
    // it.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].startsWith(QLatin1Char('|')) ||
            !lines[i + 1].startsWith(QLatin1String("|---")))
            continue;
        Table table{cells(lines[i]), {}};
        // Starts behind the header and the separator line.
        qsizetype j = i + 2;
        for (; j < lines.size() && lines[j].startsWith(QLatin1Char('|')); ++j)
            table.rows.push_back(cells(lines[j]));
        // The first header cell is the key, so of two tables with the same first cell the later
        // one replaces the earlier.
        tables.insert(table.header.value(0), table);
        // Line j is the one that ended the table. The loop's own increment skips it, which loses
        // nothing because it does not start with a bar.
        i = j;
    }
    return tables;
}

// The number in the first cell of a row, -1 when there is none.
qint64 numberOf(const QString& cell) {
    bool ok = false;
    // The whole cell must be a number: "3" gives 3, while "`3`" or an empty cell gives -1. That
    // then fails the comparison, as long as no expected number is -1.
    const qint64 value = cell.toLongLong(&ok);
    return ok ? value : -1;
}

// Checks that the table lists exactly these names with these numbers, in any order.
void expectTable(const QMap<QString, Table>& tables, const QString& title,
                 const QMap<QString, qint64>& expected) {
    // A fatal check leaves only this helper, so the calling test goes on to its other tables.
    ASSERT_TRUE(tables.contains(title)) << "no table \"" << title.toStdString() << "\"";
    QMap<QString, qint64> documented;
    for (const QStringList& row : tables.value(title).rows) {
        ASSERT_GE(row.size(), 2) << title.toStdString();
        // Checked before the insert, since a second row of the same name would overwrite the first
        // and go unnoticed.
        EXPECT_FALSE(documented.contains(row[1])) << "twice: " << row[1].toStdString();
        documented.insert(row[1], numberOf(row[0]));
    }
    // Comparing whole maps catches a missing name, an extra one and a wrong number at once.
    EXPECT_EQ(documented, expected) << title.toStdString();
}

} // namespace

TEST(PhoneLinkDoc, TheRemoteDatabaseTablesMatchTheCode) {
    // The path is a string literal supplied by the build, as QStringLiteral requires.
    const QMap<QString, Table> tables = tablesOf(QStringLiteral(TERVIX_PHONE_LINK_DOC));
    expectTable(tables, QStringLiteral("Envelope tag"),
                {{QStringLiteral("request"), protocol::request},
                 {QStringLiteral("success response"), protocol::success},
                 {QStringLiteral("error response"), protocol::failure},
                 {QStringLiteral("cancelled response"), protocol::cancelled}});
    expectTable(tables, QStringLiteral("Payload tag"),
                {{QStringLiteral("terminate all"), protocol::terminateAll},
                 {QStringLiteral("execute query"), protocol::executeQuery},
                 {QStringLiteral("batched statements"), protocol::batched},
                 {QStringLiteral("nested executor control"), protocol::nestedControl},
                 {QStringLiteral("ensure open"), protocol::ensureOpen},
                 {QStringLiteral("run before open"), protocol::runBeforeOpen},
                 {QStringLiteral("tables updated"), protocol::tablesUpdated},
                 {QStringLiteral("direct value"), protocol::directValue},
                 {QStringLiteral("select result"), protocol::selectResult},
                 {QStringLiteral("request cancellation"), protocol::cancellation},
                 {QStringLiteral("server information"), protocol::serverInfo}});
    expectTable(tables, QStringLiteral("Query method"),
                {{QStringLiteral("custom statement"), protocol::custom},
                 {QStringLiteral("delete or update"), protocol::deleteOrUpdate},
                 {QStringLiteral("insert"), protocol::insert},
                 {QStringLiteral("select"), protocol::select}});
    // The names are matched word for word, remarks in brackets included, so rewording a row in the
    // doc means changing it here too.
    expectTable(
        tables, QStringLiteral("Control"),
        {{QStringLiteral("begin transaction (inside an executor: a savepoint)"),
          protocol::beginTransaction},
         {QStringLiteral("commit"), protocol::commit},
         {QStringLiteral("rollback (the executor is released also when the rollback fails)"),
          protocol::rollback},
         {QStringLiteral(
              "start exclusive use (the database to this phone alone, without a transaction)"),
          protocol::startExclusive},
         {QStringLiteral("end exclusive use"), protocol::endExclusive}});
    expectTable(tables, QStringLiteral("Update kind"),
                {{QStringLiteral("insert"), protocol::inserted},
                 {QStringLiteral("update"), protocol::updated},
                 {QStringLiteral("delete"), protocol::deleted}});
}

TEST(PhoneLinkDoc, EveryFormStartsWithItsTag) {
    const QMap<QString, Table> tables = tablesOf(QStringLiteral(TERVIX_PHONE_LINK_DOC));
    for (const QString& title : {QStringLiteral("Envelope tag"), QStringLiteral("Payload tag")}) {
        const Table table = tables.value(title);
        const qsizetype form = table.header.indexOf(QStringLiteral("Form"));
        // indexOf gives -1 when the table has no such column.
        ASSERT_GE(form, 0) << title.toStdString();
        for (const QStringList& row : table.rows) {
            // "`[3, …`", "`[11]`", or the bare integer "`0`".
            const QRegularExpression start(QStringLiteral("^`(\\[%1[,\\]]|%1`)").arg(row[0]));
            // For tag 3 the pattern accepts "`[3, …" and "`[3]`" but not "`[30, …", because a
            // comma or bracket must follow the number. A row without this cell yields an empty
            // text and fails.
            EXPECT_TRUE(start.match(row.value(form)).hasMatch())
                << title.toStdString() << ": " << row.value(form).toStdString();
        }
    }
}

TEST(PhoneLinkDoc, TheErrorAnswersAreTheCodes) {
    namespace errors = protocol::errors;
    using namespace std::chrono_literals;
    // These prefixes are part of the answer a phone receives, so the documented texts must contain
    // them too.
    const QString state = QStringLiteral("Bad state: ");
    const QString argument = QStringLiteral("Invalid argument(s): ");
    const QString tag = QStringLiteral("Invalid argument(s) (tag): ");
    // Makes a QString of the constant so that arg() can fill its placeholder. The sample values
    // only need the right form, number or text, as the doc's patterns accept any of that form.
    auto text = [](const char* format) { return QString::fromUtf8(format); };
    // Every text as the code makes it, with sample values filled in.
    const QStringList made{
        state + text(errors::remoteShutdown),
        tag + text(errors::unknownTag),
        tag + text(errors::notARequest),
        argument + text(errors::notAnInteger).arg(QStringLiteral("12a")),
        argument + text(errors::unsupportedValue).arg(QStringLiteral("Liste")),
        argument + text(errors::valuesNotAList),
        argument + text(errors::unknownMethod).arg(7),
        argument + text(errors::unknownControl).arg(9),
        argument + text(errors::unknownStatement).arg(3),
        argument + text(errors::badExecutorId),
        state + text(errors::ownerClosed),
        state + text(errors::executorGone),
        state + text(errors::otherConnection),
        argument + text(errors::notATransaction),
        state + text(errors::notExclusive),
        state + text(errors::batchTooLarge).arg(5000),
        state + text(errors::tooManyExecutors).arg(16),
        state + text(errors::nestedTooDeep).arg(16),
        state + text(errors::tooManyQueued).arg(8),
        text(errors::statementTimedOut).arg(5),
        text(errors::valueTooLarge).arg(16),
        tervix::LinkException::tooLarge().message(),
        text(tervix::SqlConnection::outsideRefused),
        tervix::DatabaseWorker::yieldReason(),
        tervix::DatabaseWorker::idleReason(30000ms),
        tervix::DatabaseWorker::lifetimeReason(1500ms),
        tervix::DatabaseWorker::lostReason(),
        tervix::DatabaseWorker::closingReason(),
    };
    const Table table = tablesOf(QStringLiteral(TERVIX_PHONE_LINK_DOC)).value("Error answer");
    // Stops here when the table is missing or empty, instead of reporting every answer as
    // undocumented.
    ASSERT_FALSE(table.rows.empty());
    // A documented text is a pattern: N stands for a number, <…> for a text.
    std::vector<std::pair<QString, QRegularExpression>> documented;
    for (const QStringList& row : table.rows) {
        QString cell = row.value(0);
        ASSERT_TRUE(cell.startsWith(QLatin1Char('`')) && cell.endsWith(QLatin1Char('`')))
            << cell.toStdString();
        cell = cell.mid(1, cell.size() - 2);
        // Escaping comes first, so that brackets and dots in the text count literally; the
        // placeholders are replaced afterwards because their replacements must stay active as
        // pattern.
        QString pattern = QRegularExpression::escape(cell);
        // Looks for the escaped form: "<id>" has become "\<id\>" by now.
        pattern.replace(QRegularExpression(QStringLiteral("\\\\<[a-z]+\\\\>")),
                        QStringLiteral(".+"));
        // Only an N standing alone counts, so the N of a word stays. The neighbouring characters
        // are captured and put back, and the optional fraction also lets a number such as 1.5
        // match.
        pattern.replace(QRegularExpression(QStringLiteral("(^|[^A-Za-z])N($|[^A-Za-z])")),
                        QStringLiteral("\\1[0-9]+(\\.[0-9]+)?\\2"));
        // Anchored at both ends, so an answer with additional text before or after the documented
        // one does not match. The cell is kept for the failure message.
        documented.emplace_back(cell,
                                QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$')));
    }
    // First direction: each answer made above needs a row in the doc.
    for (const QString& answer : made) {
        const bool listed = std::any_of(documented.begin(), documented.end(), [&](const auto& d) {
            return d.second.match(answer).hasMatch();
        });
        EXPECT_TRUE(listed) << "not in the doc: " << answer.toStdString();
    }
    // Second direction: a row that matches none of the answers is outdated, or its answer is
    // missing from the list above. A new error text therefore belongs in both places.
    for (const auto& [cell, pattern] : documented) {
        const bool inCode = std::any_of(made.begin(), made.end(), [&](const QString& answer) {
            return pattern.match(answer).hasMatch();
        });
        EXPECT_TRUE(inCode) << "not in the code: " << cell.toStdString();
    }
}

TEST(PhoneLinkDoc, AMissingFileIsNamedAsTheDocSays) {
    QFile file(QStringLiteral(TERVIX_PHONE_LINK_DOC));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    // simplified() turns line breaks and runs of spaces into single spaces, so the sentence is
    // found even where the doc wraps it.
    const QString doc = QString::fromUtf8(file.readAll()).simplified();
    // The doc writes "<id>" literally as a placeholder, while the reason after it comes from the
    // code's own text for ENOENT, the error for a file that does not exist.
    EXPECT_TRUE(doc.contains(QStringLiteral("\"„<id>.enc“: ") +
                             tervix::systemFailureReason(ENOENT) + QLatin1Char('"')));
}
