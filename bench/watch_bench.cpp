// The watched order list on a real encrypted database, at 10,000 and 50,000 live orders:
//  - BM_WatchAllEmission: a new watchAll() until its first list, against the bare read of the
//    same rows through the SQLite C interface into plain structs on a second connection with
//    the same page-cache setting. The two alternate round by round in one run.
//  - BM_WatchAllEdit: one edit of one order until watchAll() shows it; the aim is one 60 Hz
//    frame at 10,000 orders.
//  - BM_ProgramListEdit (10,000 NC programs with two versions each) and BM_MailListEdit (2,000
//    mails, half of them with two attachments): one edit of one program (a manual assignment) or
//    mail (its state) until the watched list shows it, against the whole read of that list on
//    the worker in the same round. "before" is the list watched as a whole query that reads
//    everything again after each commit, "after" the list that follows its rows; the two
//    alternate round by round.
//
// Counters: "ratio_min" / "ratio_median" over the rounds; for the edit the ratio is the time
// over one frame (16 ms). The list edits give "before_ratio_*" and "ratio_*" (after), each over
// the whole read.

#include "bench_support.h"
#include "core/database/app_database.h"
#include "core/database/database_key.h"
#include "core/database/rows.h"
#include "core/uuid_v7.h"
#include "features/attachments/data/app_vault_database.h"
#include "features/attachments/data/file_vault.h"
#include "features/mail/data/mail_inbox.h"
#include "features/nc/data/database_nc_store.h"
#include "features/orders/data/order_operations.h"
#include "features/orders/data/order_repository.h"

#include <QCoreApplication>
#include <QHash>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <sqlite3.h>
#include <string>
#include <vector>

using namespace tervix;
using bench::await;

namespace {

using Clock = std::chrono::steady_clock;

// Reads the steady clock, which never steps back, so a change of the system time can't distort or
// turn negative a measured span.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The one moment that all row times start from, in local time. The fixtures add or subtract
// seconds from it, so apart from the new ids the stored data are the same in every run.
QDateTime fixedNow() {
    return QDateTime(QDate(2025, 3, 14), QTime(8, 0));
}

// Shared by each AppDatabase here and by BareConnection, which can only read the book's file if it
// unlocks it with the key the file was created with.
const QByteArray benchKey(64, 'a');

// The member order matters: file needs dir, db needs file and repository needs db. Destruction
// runs backwards, so the repository and this hold on the database go before the temporary folder
// is removed.
struct Book {
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("bench.db"));
    std::shared_ptr<AppDatabase> db = std::make_shared<AppDatabase>(file, benchKey);
    SqlOrderRepository repository{db, fixedNow};
    QStringList ids;

    // Fills the table in a single transaction, so there is one commit instead of one per order.
    // await returns once the work is done, so a benchmark starts with all rows in place and with
    // ids in insertion order.
    explicit Book(int orders) {
        ids = await(db->transaction([orders](SqlConnection& c) {
            QStringList made;
            for (int i = 0; i < orders; ++i) {
                Order order;
                order.id = newUuidV7();
                // Names repeat after 300 orders: with 10,000 orders each customer has 33 or 34 of
                // them.
                order.customer = QStringLiteral("Kunde %1 GmbH").arg(i % 300);
                order.partName = QStringLiteral("Flansch %1").arg(i);
                order.drawingNumber = QStringLiteral("Z-%1").arg(i);
                order.quantity = 1 + i % 50;
                order.material = QStringLiteral("1.4301");
                // Due dates run from 1 March to 29 May 2025 and then start over, so they lie on
                // both sides of fixedNow().
                order.dueDate = QDate(2025, 3, 1).addDays(i % 90);
                // Cycles through the values 0 to 5, the same range that BM_WatchAllEdit steps
                // through.
                order.status = OrderStatus(i % 6);
                // Each order is one second younger than the one before, so no two share a creation
                // time.
                order.createdAt = fixedNow().addSecs(i);
                order.updatedAt = fixedNow().addSecs(i);
                order.notes = QStringLiteral("Entgraten, Kanten brechen");
                orderSql::insert(c, order);
                made.append(order.id);
            }
            return made;
        }));
    }
};

// One order as plain data: what the bare read fills.
struct PlainOrder {
    // A NULL column ends up as an empty string here, and as 0 in the integer fields.
    std::string id, createdAt, updatedAt, deletedAt, customer, partName, drawingNumber;
    std::int64_t quantity = 0;
    std::string material, dueDate, status, customerId, partId;
    std::int64_t unitPriceCents = 0;
    std::string sourceMailId, notes;
};

// Owns one SQLite handle from construction to destruction. Build it after the Book, whose file it
// opens and whose committed rows it reads.
struct BareConnection {
    sqlite3* handle = nullptr;
    explicit BareConnection(const QString& file) {
        const QByteArray path = file.toUtf8();
        // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database.
        sqlite3_open_v2(path.constData(), &handle, SQLITE_OPEN_READWRITE, nullptr);
        // Must come before the first statement, because the encrypted pages can't be read without
        // the key.
        unlockDatabase(handle, benchKey);
        // A negative cache size counts KiB instead of pages: 32768 KiB are 32 MiB. A different
        // setting from the app's connection would make the ratio compare caches rather than
        // reading code.
        sqlite3_exec(handle, "PRAGMA cache_size = -32768", nullptr, nullptr, nullptr);
    }
    ~BareConnection() { sqlite3_close_v2(handle); }

    // Compiles, runs and finalizes the statement on every call, so the baseline time includes
    // preparing the query as well as copying each row into a struct.
    std::vector<PlainOrder> read() const {
        std::vector<PlainOrder> orders;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(handle, "SELECT * FROM orders WHERE deleted_at IS NULL", -1, &statement,
                           nullptr);
        // Column positions by name, found once.
        const int count = sqlite3_column_count(statement);
        // Searches the result's columns for the name and gives -1 if there is none. SELECT *
        // leaves the positions to the table's definition, so they aren't written down as numbers.
        const auto at = [&](const char* name) {
            for (int i = 0; i < count; ++i)
                if (std::string(sqlite3_column_name(statement, i)) == name)
                    return i;
            return -1;
        };
        const int id = at("id"), createdAt = at("created_at"), updatedAt = at("updated_at"),
                  deletedAt = at("deleted_at"), customer = at("customer"),
                  partName = at("part_name"), drawingNumber = at("drawing_number"),
                  quantity = at("quantity"), material = at("material"), dueDate = at("due_date"),
                  status = at("status"), customerId = at("customer_id"), partId = at("part_id"),
                  unitPriceCents = at("unit_price_cents"), sourceMailId = at("source_mail_id"),
                  notes = at("notes");
        // Fetches the text before its length: sqlite3_column_text may convert the value, and
        // sqlite3_column_bytes then counts the bytes of the converted form. The string has to be a
        // copy, since SQLite's pointer is only valid until the next step or finalize.
        const auto text = [&](int i) {
            const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
            return data ? std::string(data, size_t(sqlite3_column_bytes(statement, i)))
                        : std::string();
        };
        // Ends at the last row and equally at an error. The caller compares the number of orders
        // with the book, which reveals rows that are missing.
        while (sqlite3_step(statement) == SQLITE_ROW) {
            PlainOrder o;
            o.id = text(id);
            o.createdAt = text(createdAt);
            o.updatedAt = text(updatedAt);
            // NULL in every row because of the WHERE clause, so this stays empty; it is read so
            // that the baseline fetches this column too.
            o.deletedAt = text(deletedAt);
            o.customer = text(customer);
            o.partName = text(partName);
            o.drawingNumber = text(drawingNumber);
            o.quantity = sqlite3_column_int64(statement, quantity);
            o.material = text(material);
            o.dueDate = text(dueDate);
            o.status = text(status);
            o.customerId = text(customerId);
            o.partId = text(partId);
            o.unitPriceCents = sqlite3_column_int64(statement, unitPriceCents);
            o.sourceMailId = text(sourceMailId);
            o.notes = text(notes);
            orders.push_back(std::move(o));
        }
        sqlite3_finalize(statement);
        return orders;
    }
};

// Takes the ratios by value, because sorting must not reorder the caller's list. The list must not
// be empty. The median is the element at size / 2: index 3 of 7 rounds, index 7 of 15; for an even
// count it would be the upper of the two middle values.
void setRatios(benchmark::State& state, std::vector<double> ratios) {
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["rounds"] = double(ratios.size());
}

// Each round creates a new stream, waits for its first list, and then times the bare read of the
// same rows. The stream from one round is gone before the next begins, so no round starts with a
// list that is already there.
void BM_WatchAllEmission(benchmark::State& state) {
    Book book(int(state.range(0)));
    const BareConnection bare(book.file);
    std::vector<double> ratios;
    for (auto _ : state) {
        auto start = Clock::now();
        auto stream = book.repository.watchAll();
        // The list arrives through this thread's event loop, so the loop has to keep processing
        // events. It polls without sleeping, which keeps a wake-up delay out of the measured time.
        while (!stream->current())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const double ours = secondsSince(start);
        // Only the watched list's time is reported as the benchmark's time; the bare read shows up
        // in the ratio alone.
        state.SetIterationTime(ours);
        if (stream->current()->size() != book.ids.size())
            state.SkipWithError("the watched list lost orders");

        start = Clock::now();
        const auto plain = bare.read();
        const double baseline = secondsSince(start);
        if (plain.size() != size_t(book.ids.size()))
            state.SkipWithError("the bare read lost orders");
        // Above 1 the watched list is slower: 30 ms against a bare read of 20 ms gives 1.5.
        ratios.push_back(ours / baseline);
    }
    setRatios(state, ratios);
}
// UseManualTime makes the values from SetIterationTime count, which leaves out the bare read and
// the checks. The fixed number of rounds is odd, so the median is a true middle value.
BENCHMARK(BM_WatchAllEmission)
    ->Arg(10000)
    ->Arg(50000)
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Keeps one stream open for all rounds and counts its changed signals. An edit is timed from the
// call of setStatus until the next signal, so the write and the update of the list are both
// included.
void BM_WatchAllEdit(benchmark::State& state) {
    Book book(int(state.range(0)));
    auto stream = book.repository.watchAll();
    int emissions = 0;
    QObject::connect(stream.get(), &OrderListStream::changed, [&] { ++emissions; });
    // The first list has to be in before the rounds start, or its signal would be taken for the
    // result of the first edit.
    while (emissions == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const QString edited = book.ids.at(book.ids.size() / 2);
    // Counts up so that each edit is a real change. With 10,000 orders the edited one is number
    // 5000 and starts with status 2 (5000 % 6); the edits then set 1, 2, 3, 4, 5, 0, 1 and so on.
    int status = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        // Noted before the edit is sent, so that its signal can't be missed by the wait below.
        const int before = emissions;
        const auto start = Clock::now();
        book.repository.setStatus(edited, OrderStatus(++status % 6));
        while (emissions == before)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        // An edit shown after 8 ms gives 0.5, half a frame; anything above 1 misses the frame.
        ratios.push_back(seconds / 0.016);
    }
    // Searched once after the last round, outside the measured time. After 15 edits the order must
    // have status 3 (15 % 6).
    const auto it = std::find_if(stream->current()->cbegin(), stream->current()->cend(),
                                 [&](const Order& o) { return o.id == edited; });
    if (it == stream->current()->cend() || it->status != OrderStatus(status % 6))
        state.SkipWithError("the edit did not reach the list");
    setRatios(state, ratios);
}
BENCHMARK(BM_WatchAllEdit)
    ->Arg(10000)
    ->Arg(50000)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Sets the list counters: "<prefix>ratio_min" / "<prefix>ratio_median".
void setRatios(benchmark::State& state, const std::string& prefix, std::vector<double> ratios) {
    // Sorts its own copy; as in the overload without a prefix, the list must not be empty and the
    // median is the element at size / 2.
    std::sort(ratios.begin(), ratios.end());
    state.counters[prefix + "ratio_min"] = ratios.front();
    state.counters[prefix + "ratio_median"] = ratios[ratios.size() / 2];
}

// Runs until the predicate holds.
template <typename P> void spinUntil(P done) {
    // Has no time limit: the predicate must become true through something that events on this
    // thread bring about, such as a counter raised by a signal.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// One round of a list edit: the whole read, then the edit under the whole query and under the
// list that follows its rows, in the order the round gives. Each measure(...) returns seconds.
template <typename Whole, typename Before, typename After>
void listEditRounds(benchmark::State& state, Whole whole, Before before, After after) {
    std::vector<double> beforeRatios, afterRatios;
    int round = 0;
    for (auto _ : state) {
        // Measured anew in each round and used for both ratios, so a slow phase of the machine
        // weighs on the edits and on their baseline alike.
        const double baseline = whole();
        double b = 0, a = 0;
        // Even rounds run before() first, odd rounds after(), so neither always works with the
        // caches the other has just warmed.
        if (round++ % 2 == 0) {
            b = before();
            a = after();
        } else {
            a = after();
            b = before();
        }
        // The reported time is that of the list that follows its rows; the other one appears only
        // in the counters.
        state.SetIterationTime(a);
        // With a whole read of 20 ms, edits of 30 ms and 2 ms give the ratios 1.5 and 0.1.
        beforeRatios.push_back(b / baseline);
        afterRatios.push_back(a / baseline);
    }
    setRatios(state, "before_", beforeRatios);
    setRatios(state, "", afterRatios);
    state.counters["rounds"] = double(afterRatios.size());
}

// The NC program list as it was read before: whole, after every commit to either table.
QList<NcProgram> wholeProgramList(SqlConnection& c) {
    QList<NcProgramRecord> programs;
    // The row members named after the lambda select the columns to read. Each field the lambda
    // uses must be among them, so change both together.
    ncProgramsTable.forEachOnly(
        c, QStringLiteral("WHERE deleted_at IS NULL"), {},
        [&programs](NcProgramRow&& row) {
            programs.append(NcProgramRecord{row.id, row.path, row.partId, row.assignedManually,
                                            row.currentVersionId, row.fileSize, row.fileModifiedAt,
                                            row.missing});
        },
        &NcProgramRow::id, &NcProgramRow::path, &NcProgramRow::partId,
        &NcProgramRow::assignedManually, &NcProgramRow::currentVersionId, &NcProgramRow::fileSize,
        &NcProgramRow::fileModifiedAt, &NcProgramRow::missing);
    // Pairs each version with its creation time in milliseconds, so the sort compares plain
    // integers instead of date objects.
    std::vector<std::pair<qint64, NcVersionRecord>> keyed;
    ncVersionsTable.forEachOnly(
        c, {}, {},
        [&keyed](NcVersionRow&& row) {
            keyed.push_back(
                {row.createdAt.toMSecsSinceEpoch(),
                 NcVersionRecord{row.id, row.programId, row.contentHash, row.size,
                                 row.fileModifiedAt.toLocalTime(), row.createdAt.toLocalTime()}});
        },
        &NcVersionRow::id, &NcVersionRow::createdAt, &NcVersionRow::programId,
        &NcVersionRow::contentHash, &NcVersionRow::size, &NcVersionRow::fileModifiedAt);
    // Newest first, and the larger id first at equal times. Such ties do occur here: the second
    // version of program i and the first of program i + 1 are both created i + 1 seconds after
    // fixedNow().
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second.id > b.second.id;
    });
    QList<NcVersionRecord> versions;
    // The reference is not const so that the records can be moved out; keyed is not used
    // afterwards.
    for (auto& k : keyed)
        versions.append(std::move(k.second));
    return assembleNcPrograms(programs, versions);
}

struct ProgramLibrary {
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> db =
        std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("bench.db")), benchKey);
    DatabaseNcStore store{db};
    QStringList ids;

    // Collects all programs and versions in one list and hands it to the store in a single write.
    // The constructor waits for it, so the library is complete before the first watch starts.
    explicit ProgramLibrary(int count) {
        QList<NcWrite> writes;
        for (int i = 0; i < count; ++i) {
            const QString id = newUuidV7();
            const QDateTime at = fixedNow().addSecs(i);
            // Paths out of their insertion order, so the list is sorted for real.
            writes.append(
                NcProgramInsert{id,
                                QStringLiteral("Kunde %1/Teil-%2.nc").arg((i * 7919) % 211).arg(i),
                                {},
                                4096,
                                at,
                                at});
            // The second version is one second younger, which makes it the newest. The hashes
            // differ throughout: program 3 gets "6" and "7".
            for (int v = 0; v < 2; ++v)
                writes.append(NcVersionInsert{newUuidV7(), id, QString::number(i * 2 + v), 4096, at,
                                              at.addSecs(v)});
            ids.append(id);
        }
        await(store.write(writes));
    }
};

// Gives listEditRounds three measurements on one library. Each watch is local to its lambda and
// released at the end, so an edit never has to serve the whole query and the feed at once.
void BM_ProgramListEdit(benchmark::State& state) {
    ProgramLibrary library(int(state.range(0)));
    const QString edited = library.ids.at(library.ids.size() / 2);
    // Moves the time of each assignment one second on; it is the only argument that differs
    // between edits.
    int edits = 0;
    const auto edit = [&] {
        return library.store.assign(edited, std::nullopt, fixedNow().addSecs(++edits));
    };
    listEditRounds(
        state,
        [&] {
            // The time covers the way to the worker and back as well as the read itself.
            const auto start = Clock::now();
            const auto list = await(library.db->run(wholeProgramList));
            if (list.size() != library.ids.size())
                state.SkipWithError("the whole read lost programs");
            return secondsSince(start);
        },
        [&] {
            auto watch = library.db->watch(wholeProgramList);
            int emissions = 0;
            QObject::connect(watch.get(), &WatchedQueryBase::changed, [&] { ++emissions; });
            // The first signal brings the initial list. The edit is sent only after that, so the
            // second signal is the one that answers it.
            spinUntil([&] { return emissions > 0; });
            const auto start = Clock::now();
            edit();
            spinUntil([&] { return emissions > 1; });
            return secondsSince(start);
        },
        [&] {
            auto feed = library.store.watchPrograms();
            int emissions = 0;
            QObject::connect(feed.get(), &NcProgramFeed::changed, [&] { ++emissions; });
            // Waits for data rather than for a signal, and takes the count only then, so signals
            // from loading don't end the measurement early.
            spinUntil([&] { return feed->value().hasData(); });
            const int before = emissions;
            const auto start = Clock::now();
            edit();
            spinUntil([&] { return emissions > before; });
            // Taken before the list is searched, so the check costs no measured time.
            const double seconds = secondsSince(start);
            const auto& list = feed->value().value();
            const auto it = std::find_if(list.cbegin(), list.cend(),
                                         [&](const NcProgram& p) { return p.id == edited; });
            if (list.size() != library.ids.size() || it == list.cend() || !it->assignedManually)
                state.SkipWithError("the edit did not reach the program list");
            return seconds;
        });
}
BENCHMARK(BM_ProgramListEdit)
    ->Arg(10000)
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The mail list as it was read before: whole, after every commit to either table (the columns a
// mail of the benchmark fills; the others are empty there).
QList<InboxMail> wholeMailList(SqlConnection& c) {
    // Attachments are read first and grouped by mail, which lets the mail loop pick up its own
    // without a query per mail. They arrive sorted by file name, and appending keeps that order
    // within each mail.
    QHash<QString, QList<MailAttachment>> attachments;
    mailAttachmentsTable.forEach(
        c,
        QStringLiteral("WHERE deleted_at IS NULL AND mail_id IN "
                       "(SELECT id FROM mails WHERE deleted_at IS NULL) ORDER BY file_name ASC"),
        {}, [&](MailAttachmentRow&& row) {
            MailAttachment attachment;
            attachment.id = row.id;
            attachment.fileName = row.fileName;
            attachment.size = row.size;
            attachments[row.mailId].append(attachment);
        });
    QList<InboxMail> mails;
    mailsTable.forEach(
        c, QStringLiteral("WHERE deleted_at IS NULL ORDER BY received_at DESC, id DESC"), {},
        [&](MailRow&& row) {
            InboxMail mail;
            mail.id = row.id;
            mail.fromName = row.fromName;
            mail.fromAddress = row.fromAddress;
            mail.subject = row.subject;
            mail.receivedAt = row.receivedAt.toLocalTime();
            mail.body = row.body;
            // A state name that isn't recognised counts as open, an unknown analysis state as
            // pending.
            mail.state = mailStateFromName(row.state).value_or(MailState::open);
            mail.analysisState =
                analysisStateFromName(row.analysisState).value_or(AnalysisState::pending);
            // Takes the list out of the hash instead of copying it; a mail without attachments
            // gets an empty list.
            mail.attachments = attachments.take(row.id);
            mails.append(std::move(mail));
        });
    // The same order as in the query, applied to the converted times: newest first, then the
    // larger id. This sort is part of the time of the whole read.
    std::stable_sort(mails.begin(), mails.end(), [](const InboxMail& a, const InboxMail& b) {
        return a.receivedAt != b.receivedAt ? a.receivedAt > b.receivedAt : a.id > b.id;
    });
    return mails;
}

// The inbox is built from db, dir and clock, so these must stay declared before it.
struct Mailbox {
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> db =
        std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("bench.db")), benchKey);
    // Needs the namespace in front, because plain Clock means the steady clock in this file.
    tervix::Clock clock = [] { return fixedNow(); };
    MailInbox inbox{db,
                    std::make_shared<FileVault>(std::make_shared<AppVaultDatabase>(db),
                                                dir.filePath(QStringLiteral("dateien")), clock),
                    clock};
    QStringList ids;

    explicit Mailbox(int count) {
        ids = await(db->transaction([count](SqlConnection& c) {
            QStringList made;
            const QString body = QStringLiteral("Guten Tag, anbei die Zeichnungen. ").repeated(60);
            for (int i = 0; i < count; ++i) {
                const QString id = newUuidV7();
                // Scatters the times over the 100,000 seconds before fixedNow(), so the rows are
                // not inserted in list order: mail 1 is 7919 s old, mail 13 only 2947 s. As 7919
                // and 100000 share no factor, no two of the 2,000 mails get the same time.
                const QDateTime at = fixedNow().addSecs(-((i * 7919) % 100000));
                mailsTable.insert(c, MailsCompanion::insert(
                                         id, at, at, QStringLiteral("kunde%1@beispiel.de").arg(i),
                                         QStringLiteral("Anfrage %1").arg(i), at, body,
                                         QStringLiteral("open"), 1, i + 1));
                // Runs zero times for even i and twice for odd i, so 2,000 mails have 2,000
                // attachments, all on half of them.
                for (int a = 0; a < (i % 2) * 2; ++a)
                    mailAttachmentsTable.insert(c, MailAttachmentsCompanion::insert(
                                                       newUuidV7(), at, at, id,
                                                       QStringLiteral("Zeichnung-%1.pdf").arg(a),
                                                       QStringLiteral("application/pdf"), 120000,
                                                       QStringLiteral("%1").arg(i * 2 + a)));
                made.append(id);
            }
            return made;
        }));
    }
};

void BM_MailListEdit(benchmark::State& state) {
    Mailbox box(int(state.range(0)));
    const QString edited = box.ids.at(box.ids.size() / 2);
    // Matches the state the mails are stored with, so the first edit sets done and each later one
    // flips it. Both measurements share this variable; with one each, an edit could write the
    // state the mail already has.
    MailState next = MailState::open;
    const auto edit = [&] {
        next = next == MailState::open ? MailState::done : MailState::open;
        return box.inbox.setState(edited, next);
    };
    // Serves both variants, since both deliver a WatchedQuery of the same list type. The watch is
    // passed by value and released on return, so the next measurement doesn't pay for it too.
    const auto measure = [&](std::shared_ptr<WatchedQuery<QList<InboxMail>>> watch) {
        int emissions = 0;
        QObject::connect(watch.get(), &WatchedQueryBase::changed, [&] { ++emissions; });
        spinUntil([&] { return watch->value().has_value(); });
        const int before = emissions;
        const auto start = Clock::now();
        edit();
        spinUntil([&] { return emissions > before; });
        const double seconds = secondsSince(start);
        const auto it = std::find_if(watch->value()->cbegin(), watch->value()->cend(),
                                     [&](const InboxMail& m) { return m.id == edited; });
        // Compares with the state this very edit has set, so a signal that brought an older list
        // is reported as an error.
        if (watch->value()->size() != box.ids.size() || it == watch->value()->cend() ||
            it->state != next)
            state.SkipWithError("the edit did not reach the mail list");
        return seconds;
    };
    listEditRounds(
        state,
        [&] {
            const auto start = Clock::now();
            const auto list = await(box.db->run(wholeMailList));
            if (list.size() != box.ids.size())
                state.SkipWithError("the whole read lost mails");
            return secondsSince(start);
        },
        [&] { return measure(box.db->watch(wholeMailList)); },
        [&] { return measure(box.inbox.watchMails()); });
}
BENCHMARK(BM_MailListEdit)
    ->Arg(2000)
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // As the program runs: the zone named once, so local times do not re-read the zone file.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    // Must exist before the benchmarks run: their waits process events on this thread, and that is
    // how lists and results arrive.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
