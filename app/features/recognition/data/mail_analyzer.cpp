/*
 * Runs the recognition of stored mails and turns its suggestions into orders, as chains of futures
 * continued on the MailAnalyzer object. analyzePending() first has readDrawings() store the pages
 * of PDF attachments, then sends the waiting mails to the recognizer one by one and stores each
 * outcome. accept() creates the chosen orders, and link() files the attachments with their parts
 * and marks the mail done at the very end. Sequence and andThen() keep the order of steps; a
 * failure ends the chain but does not undo what earlier steps wrote, which is why accept() looks
 * for orders left by an earlier attempt.
 */
#include "features/recognition/data/mail_analyzer.h"

#include "core/database/app_database.h"
#include "core/object_continuation.h"
#include "features/archive/data/archive_operations.h"
#include "features/attachments/data/file_vault.h"
#include "features/attachments/domain/attachment.h"
#include "features/drawings/domain/drawing_reader.h"
#include "features/orders/data/order_operations.h"
#include "features/orders/data/order_repository.h"
#include "features/recognition/data/mail_analysis_sql.h"

#include <QHash>
#include <QPromise>
#include <functional>
#include <type_traits>
#include <vector>

namespace tervix {

namespace {

// A chain of asynchronous steps, one after the other, continued on a context object. The first
// failure ends the chain and fails its future.
class Sequence : public std::enable_shared_from_this<Sequence> {
public:
    using Step = std::function<QFuture<void>()>;

    // The first step starts before this returns, and an empty list gives a finished future at
    // once. No one has to hold the Sequence: the continuation of the running step owns it through
    // self, and it goes away when no step is pending.
    static QFuture<void> run(QObject* context, std::vector<Step> steps) {
        auto sequence = std::shared_ptr<Sequence>(new Sequence(context, std::move(steps)));
        sequence->_promise.start();
        QFuture<void> future = sequence->_promise.future();
        sequence->next();
        return future;
    }

private:
    Sequence(QObject* context, std::vector<Step> steps)
        : _context(context), _steps(std::move(steps)) {}

    void next() {
        if (_index == _steps.size()) {
            _promise.finish();
            return;
        }
        QFuture<void> step;
        try {
            // The index moves on before the step is called, so the next call of next() takes the
            // following one. A step that throws instead of returning a future ends the chain just
            // like a failed future.
            step = _steps[_index++]();
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        auto self = shared_from_this();
        onUi(step)
            .then(_context,
                  [self](QFuture<void> done) {
                      try {
                          // The step is finished here, so this does not block; it is called
                          // because it rethrows the step's exception, which would otherwise go
                          // unnoticed.
                          done.waitForFinished();
                      } catch (...) {
                          self->fail(std::current_exception());
                          return;
                      }
                      self->next();
                  })
            .onCanceled(_context, [self] {
                // A cancelled step is not reported as a failure: the chain's own future is
                // cancelled without an exception, and finish() releases whoever waits for it.
                self->_promise.future().cancel();
                self->_promise.finish();
            });
    }

    // Ends the chain, since next() is not called again. finish() is needed after setException(),
    // or the future would never count as finished.
    void fail(std::exception_ptr failure) {
        _promise.setException(failure);
        _promise.finish();
    }

    QObject* _context;
    std::vector<Step> _steps;
    size_t _index = 0;
    QPromise<void> _promise;
};

// A future that is already finished, for steps and continuations that turn out to have nothing
// asynchronous to do.
QFuture<void> ready() {
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

// Continues future on context with then(result), or then() for a future without a result; a
// failure of future, or of then, passes on.
template <typename T, typename F>
QFuture<void> andThen(QFuture<T> future, QObject* context, F then) {
    // then() itself returns a future, so the continuation yields a future within a future;
    // unwrap() flattens it, and the result finishes only once the inner work has. result() and
    // waitForFinished() rethrow a failure of the first future, in which case the callback is
    // skipped.
    return onUi(future)
        .then(context,
              [then = std::move(then)](QFuture<T> done) mutable -> QFuture<void> {
                  if constexpr (std::is_void_v<T>) {
                      done.waitForFinished();
                      return then();
                  } else {
                      return then(done.result());
                  }
              })
        .unwrap();
}

QString quoted(const QString& text) {
    return QStringLiteral("„") + text + QStringLiteral("“");
}

// Rethrowing is the way to get at the type behind an exception_ptr. The pointer must not be null,
// so call this only with a caught exception. Something not derived from std::exception gets the
// fixed text.
QString messageOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AttachmentException& e) {
        return QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unbekannter Fehler");
    }
}

// An order of this mail created before (by an accept that stopped halfway) for the suggestion.
bool isOrderFor(const Order& order, const SuggestedOrder& suggestion) {
    // Part name, drawing number (compared by its key) and quantity must all agree. Two suggestions
    // can be equal in all three, so a match alone does not identify an order; accept() therefore
    // removes a matched order from its list.
    const OrderInput input = suggestion.input.normalized();
    return order.partName.trimmed() == input.partName &&
           numberKey(order.drawingNumber) == numberKey(input.drawingNumber) &&
           order.quantity == input.quantity;
}

} // namespace

// The same key as for drawing numbers, applied to file names as well, so that link() can look for
// one inside the other.
std::optional<QString> lettersKey(const std::optional<QString>& text) {
    return numberKey(text);
}

// Drawing number "4711" and part "Welle" give "4711 Welle.pdf". A part name that repeats the
// number or begins with "Teil aus " is left out. If no word remains, the attachment's base name
// and the pages stand in, with pages 2 and 3 written as "Seite 2+3".
QString drawingFileName(const Order& order, const MailAttachment& attachment,
                        const QList<int>& pages) {
    const QString number = order.drawingNumber.value_or(QString()).trimmed();
    const QString part = order.partName.trimmed();
    QStringList words;
    if (!number.isEmpty())
        words.append(number);
    if (!part.isEmpty() && !part.startsWith(QStringLiteral("Teil aus ")) && part != number)
        words.append(part);
    QString name = words.join(QLatin1Char(' '));
    if (name.isEmpty()) {
        QStringList numbers;
        for (const int page : pages)
            numbers.append(QString::number(page));
        name = baseNameOf(attachment.fileName) + QStringLiteral(" – Seite ") +
               numbers.join(QLatin1Char('+'));
    }
    // Control characters and the characters Windows forbids in file names become underscores, one
    // for one: "A/B" turns into "A_B". Without this a slash in a drawing number would read as a
    // folder.
    for (QChar& c : name) {
        if (c.unicode() < 32 || QStringLiteral("\\/:*?\"<>|").contains(c))
            c = QLatin1Char('_');
    }
    return name.trimmed() + QStringLiteral(".pdf");
}

MailAnalyzer::MailAnalyzer(std::shared_ptr<AppDatabase> database, std::shared_ptr<FileVault> vault,
                           std::shared_ptr<OrderRepository> orders, Clock clock,
                           std::shared_ptr<DrawingReader> reader, QObject* parent)
    : QObject(parent), _database(std::move(database)), _vault(std::move(vault)),
      _orders(std::move(orders)), _clock(std::move(clock)), _reader(std::move(reader)) {}

// Takes the list of unread PDFs once and handles them one after the other: mark, load the file,
// read its pages, store them as JSON. With no drawings the future finishes without a further
// write.
QFuture<void> MailAnalyzer::readDrawings() {
    return andThen(
        _database->run(mailAnalysisSql::drawingsToRead), this,
        [this](const QList<mailAnalysisSql::DrawingToRead>& drawings) {
            std::vector<Sequence::Step> steps;
            for (const mailAnalysisSql::DrawingToRead& drawing : drawings) {
                steps.push_back([this, drawing]() -> QFuture<void> {
                    const QString id = drawing.attachmentId;
                    // Marked first: should reading the file end the program, it is not read
                    // again and again.
                    QFuture<void> marked = _database->run([id](SqlConnection& c) {
                        // An empty array is not NULL, so drawingsToRead() no longer lists the
                        // attachment. The pages found later overwrite it.
                        mailAnalysisSql::setDrawingPages(c, id, QStringLiteral("[]"));
                    });
                    return andThen(marked, this, [this, drawing]() {
                        // Carries no pages, only the end of this step. The outcome is known in
                        // nested continuations, so a promise of its own is finished there.
                        auto pages = std::make_shared<QPromise<void>>();
                        pages->start();
                        onUi(_vault->readBlob(drawing.attachmentId, drawing.fileName))
                            .then(this, [this, drawing, pages](QFuture<QByteArray> read) {
                                QByteArray bytes;
                                try {
                                    bytes = read.result();
                                } catch (const AttachmentException&) {
                                    pages->finish(); // missing or damaged: read, nothing
                                    return;
                                } catch (...) {
                                    // Unlike a missing or damaged file, this ends readDrawings()
                                    // as a whole; the drawings after this one are still unmarked
                                    // and come up again in the next run.
                                    pages->setException(std::current_exception());
                                    pages->finish();
                                    return;
                                }
                                onUi(_reader->read(bytes))
                                    .then(this, [this, drawing, pages](QList<DrawingPage> read) {
                                        const QString json =
                                            QString::fromStdString(drawingPagesToJson(read));
                                        const QString id = drawing.attachmentId;
                                        onUi(_database->run([id, json](SqlConnection& c) {
                                            mailAnalysisSql::setDrawingPages(c, id, json);
                                        })).then(this, [pages](QFuture<void> stored) {
                                            try {
                                                stored.waitForFinished();
                                            } catch (...) {
                                                pages->setException(std::current_exception());
                                            }
                                            pages->finish();
                                        });
                                    });
                            });
                        return pages->future();
                    });
                });
            }
            return Sequence::run(this, std::move(steps));
        });
}

// The future gives the number of mails whose answer was stored; mails marked as failed are not
// counted. Count and promise are shared pointers because the continuations run after this function
// has returned.
QFuture<int> MailAnalyzer::analyzePending(const ServerRecognizer& recognizer) {
    auto promise = std::make_shared<QPromise<int>>();
    promise->start();
    auto count = std::make_shared<int>(0);
    const auto fail = [promise](std::exception_ptr failure) {
        promise->setException(failure);
        promise->finish();
    };

    onUi(readDrawings())
        .then(this, [this, promise, count, recognizer, fail](QFuture<void> drawings) {
            try {
                drawings.waitForFinished();
            } catch (...) {
                // A failure while reading drawings ends the run before any mail is sent.
                return fail(std::current_exception());
            }
            onUi(andThen(
                     _database->run(mailAnalysisSql::waitingMails), this,
                     [this, count, recognizer](const QList<mailAnalysisSql::WaitingMail>& mails) {
                         std::vector<Sequence::Step> steps;
                         for (const mailAnalysisSql::WaitingMail& mail : mails) {
                             // The recognizer is captured by value: the caller's reference may be
                             // gone when a later mail has its turn.
                             steps.push_back([this, count, recognizer, mail]() -> QFuture<void> {
                                 // Subject and body text are all that goes into the request.
                                 // Quoted replies are cut before the limit is applied, so that old
                                 // text does not use up the room of the new.
                                 const OutgoingMail sent{
                                     mail.subject.trimmed(),
                                     limitOutgoingText(withoutQuotedReplies(mail.body))};
                                 const QString id = mail.id;
                                 // Stores an answer and counts it only after the write succeeded.
                                 // The time is taken here, so the clock is not called on the
                                 // database worker.
                                 const auto save = [this, count, id,
                                                    sent](const Recognition& recognition) {
                                     const QDateTime now = _clock();
                                     return andThen(_database->run([=](SqlConnection& c) {
                                         mailAnalysisSql::saveAnalysis(c, id, sent, recognition,
                                                                       now);
                                     }),
                                                    this, [count]() {
                                                        ++*count;
                                                        return ready();
                                                    });
                                 };
                                 // Nothing to send: stored as no order, without a request.
                                 if (sent.subject.isEmpty() && sent.text.isEmpty())
                                     return save(Recognition{});
                                 // Stands for this one mail. Each branch below finishes it once; a
                                 // branch that did not would leave the Sequence waiting at this
                                 // mail.
                                 auto step = std::make_shared<QPromise<void>>();
                                 step->start();
                                 onUi(recognizer.recognize(sent, _clock()))
                                     .then(this, [this, step, save, id,
                                                  sent](QFuture<Recognition> answered) {
                                         // Passes the outcome of a database write on to step, so
                                         // the next mail starts only when this one is stored, and
                                         // a failed write ends the run.
                                         const auto settle = [this, step](QFuture<void> stored) {
                                             onUi(stored).then(this, [step](QFuture<void> done) {
                                                 try {
                                                     done.waitForFinished();
                                                 } catch (...) {
                                                     step->setException(std::current_exception());
                                                 }
                                                 step->finish();
                                             });
                                         };
                                         try {
                                             // result() rethrows what the recognizer failed with,
                                             // and the handlers below sort it by whether trying
                                             // again makes sense.
                                             settle(save(answered.result()));
                                         } catch (const RecognitionException& e) {
                                             if (e.retry()) {
                                                 // Ends the run and leaves this mail and the
                                                 // following ones pending for the next one. If the
                                                 // third of five mails fails this way, the first two
                                                 // stay stored, and the caller gets the exception
                                                 // instead of the number 2.
                                                 step->setException(std::current_exception());
                                                 step->finish();
                                                 return;
                                             }
                                             // The mail itself cannot be evaluated: it keeps
                                             // the message, and the run goes on.
                                             const QDateTime now = _clock();
                                             // Copied out of the exception, which no longer exists
                                             // when the database worker runs the write.
                                             const QString error = e.message();
                                             settle(_database->run([=](SqlConnection& c) {
                                                 mailAnalysisSql::markFailed(c, id, sent, error,
                                                                             now);
                                             }));
                                         } catch (...) {
                                             step->setException(std::current_exception());
                                             step->finish();
                                         }
                                     });
                                 return step->future();
                             });
                         }
                         return Sequence::run(this, std::move(steps));
                     }))
                .then(this, [promise, count, fail](QFuture<void> mails) {
                    try {
                        mails.waitForFinished();
                    } catch (...) {
                        return fail(std::current_exception());
                    }
                    // With three waiting mails of which one was marked failed, this reports 2.
                    promise->addResult(*count);
                    promise->finish();
                });
        });
    return promise->future();
}

// Only puts the mail back among the waiting ones; it is sent by the next analyzePending().
QFuture<void> MailAnalyzer::analyzeAgain(const QString& mailId) {
    const QDateTime now = _clock();
    return _database->run(
        [mailId, now](SqlConnection& c) { mailAnalysisSql::resetAnalysis(c, mailId, now); });
}

// Runs in three stages: find orders left by an earlier attempt, create or reuse one order for each
// chosen suggestion, then link() them to the mail and its files. The future gives these orders in
// the sequence of chosen.
QFuture<QList<Order>> MailAnalyzer::accept(const InboxMail& mail,
                                           const QList<SuggestedOrder>& chosen,
                                           const QList<SuggestedOrder>& rest) {
    auto promise = std::make_shared<QPromise<QList<Order>>>();
    promise->start();
    // Attachments named by the suggestions that are not accepted now. link() does not hand them to
    // one of the new orders by file name or because it is the only order; a chosen suggestion that
    // lists them still gets them.
    QSet<QString> claimed;
    for (const SuggestedOrder& suggestion : rest) {
        for (const QString& id : suggestion.attachmentIds)
            claimed.insert(id);
    }
    const QString mailId = mail.id;
    const QStringList accepted = mail.acceptedOrderIds;

    // Passed from step to step. The steps run strictly one after the other on the same object, so
    // it needs no lock.
    struct State {
        QList<Order> earlier; // orders of this mail from an accept that stopped halfway
        QList<std::pair<Order, SuggestedOrder>> created;
    };
    auto state = std::make_shared<State>();

    std::vector<Sequence::Step> steps;
    steps.push_back([this, state, mailId, accepted]() {
        return andThen(_database->run([mailId](SqlConnection& c) {
            return orderSql::ordersFromMail(c, mailId);
        }),
                       this, [state, accepted](const QList<Order>& orders) {
                           for (const Order& order : orders) {
                               // The ids are added to the mail only in the last step of link(). An
                               // order that names this mail but is not among them therefore comes
                               // from an accept that did not finish: with orders A and B and only
                               // A accepted, B is kept.
                               if (!accepted.contains(order.id))
                                   state->earlier.append(order);
                           }
                           return ready();
                       });
    });
    for (const SuggestedOrder& suggestion : chosen) {
        steps.push_back([this, state, suggestion, mailId]() -> QFuture<void> {
            for (qsizetype i = 0; i < state->earlier.size(); ++i) {
                if (isOrderFor(state->earlier[i], suggestion)) {
                    // takeAt() uses the order up. With two equal suggestions and one earlier
                    // order, the first reuses it and the second is created anew.
                    state->created.append({state->earlier.takeAt(i), suggestion});
                    return ready();
                }
            }
            auto step = std::make_shared<QPromise<void>>();
            step->start();
            onUi(_orders->create(suggestion.input))
                .then(this, [this, state, suggestion, mailId, step](QFuture<Order> made) {
                    try {
                        const Order order = made.result();
                        state->created.append({order, suggestion});
                        // The order knows its mail at once: accepting again after a failure
                        // finds it instead of creating it twice.
                        const QString orderId = order.id;
                        onUi(_database->run([orderId, mailId](SqlConnection& c) {
                            orderSql::setSourceMail(c, orderId, mailId);
                        })).then(this, [step](QFuture<void> recorded) {
                            try {
                                recorded.waitForFinished();
                            } catch (...) {
                                step->setException(std::current_exception());
                            }
                            step->finish();
                        });
                    } catch (...) {
                        // Names the orders that exist by now, reused ones included, so the user
                        // sees how far it got. If there are none, the original exception passes on
                        // unchanged.
                        QStringList names;
                        for (const auto& [order, made] : state->created)
                            names.append(quoted(order.partName));
                        const std::exception_ptr failure = std::current_exception();
                        if (names.isEmpty())
                            step->setException(failure);
                        else
                            step->setException(std::make_exception_ptr(AcceptException(
                                QStringLiteral("Angelegt: ") + names.join(QStringLiteral(", ")) +
                                QStringLiteral(". ") + quoted(suggestion.input.partName) +
                                QStringLiteral(" ließ sich nicht anlegen: ") + messageOf(failure) +
                                QStringLiteral(" Die Mail bleibt offen; beim nächsten Übernehmen "
                                               "wird nur noch angelegt, was fehlt."))));
                        step->finish();
                    }
                });
            return step->future();
        });
    }
    // The created orders are looked up when this step runs, not when it is added; at that time the
    // list is still empty.
    steps.push_back([this, state, mail, claimed]() { return link(mail, state->created, claimed); });

    onUi(Sequence::run(this, std::move(steps))).then(this, [promise, state](QFuture<void> done) {
        try {
            done.waitForFinished();
            QList<Order> orders;
            for (const auto& [order, suggestion] : state->created)
                orders.append(order);
            promise->addResult(orders);
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return promise->future();
}

// Decides first, without touching files, which attachment goes to which orders. Then come the
// steps: record the mail on the orders, file each attachment, and last mark the mail accepted.
QFuture<void> MailAnalyzer::link(const InboxMail& mail,
                                 const QList<std::pair<Order, SuggestedOrder>>& created,
                                 const QSet<QString>& claimed) {
    // Without orders nothing is written, and the mail stays open.
    if (created.isEmpty())
        return ready();

    // Where each attachment goes: the orders whose suggestion lists it, with the pages it names
    // for it; an attachment no suggestion lists goes to the order its name points at, or to the
    // only order.
    struct Target {
        Order order;
        QList<int> pages;
    };
    struct Filing {
        MailAttachment attachment;
        QList<Target> targets;
    };
    QList<Filing> filings;
    for (const MailAttachment& attachment : mail.attachments) {
        // Comes before the look at the suggestions, so such a file is skipped even if one of them
        // lists it.
        if (isTermsFile(attachment.fileName))
            continue;
        Filing filing{attachment, {}};
        for (const auto& [order, suggestion] : created) {
            // One attachment can go to several orders. A suggestion that names no pages for it
            // gives an empty list, which later means the whole file.
            if (suggestion.attachmentIds.contains(attachment.id))
                filing.targets.append({order, suggestion.pages.value(attachment.id)});
        }
        if (filing.targets.isEmpty()) {
            if (claimed.contains(attachment.id))
                continue;
            // The file name and the drawing numbers are compared by their keys. The first order
            // whose key occurs in the name gets the file; an order without a drawing number key is
            // passed over.
            const QString name = lettersKey(attachment.fileName).value_or(QString());
            for (const auto& [order, suggestion] : created) {
                const std::optional<QString> number = lettersKey(order.drawingNumber);
                if (number && name.contains(*number)) {
                    filing.targets.append({order, {}});
                    break;
                }
            }
            // With two or more orders and no match there is no telling whose file it is, so it is
            // not filed with any of them.
            if (filing.targets.isEmpty() && created.size() == 1)
                filing.targets.append({created.first().first, {}});
            if (filing.targets.isEmpty())
                continue;
        }
        filings.append(filing);
    }

    std::vector<Sequence::Step> steps;
    // Orders just created by accept() have this already; writing it again sets the same value.
    steps.push_back([this, created, mailId = mail.id]() {
        return _database->run([created, mailId](SqlConnection& c) {
            for (const auto& [order, suggestion] : created)
                orderSql::setSourceMail(c, order.id, mailId);
        });
    });
    // Two orders can share a part, and the whole file should reach that part once. The set is
    // shared by the steps of all attachments, which run after link() has returned.
    auto wholeFiled = std::make_shared<QSet<QString>>(); // part id + attachment id
    for (const Filing& filing : filings) {
        steps.push_back([this, filing, wholeFiled]() {
            // The file is loaded once for all its targets. If that fails, the chain ends before
            // markAccepted(), so the mail stays open and can be accepted again.
            return andThen(
                _vault->readBlob(filing.attachment.id, filing.attachment.fileName), this,
                [this, filing, wholeFiled](const QByteArray& bytes) {
                    std::vector<Sequence::Step> adds;
                    for (const Target& target : filing.targets) {
                        if (!target.order.partId)
                            continue; // an order without a part gets no files
                        const QString partId = *target.order.partId;
                        const MailAttachment attachment = filing.attachment;
                        const auto addWhole = [this, bytes, attachment, partId, wholeFiled]() {
                            if (!wholeFiled->contains(partId + QLatin1Char('/') + attachment.id)) {
                                wholeFiled->insert(partId + QLatin1Char('/') + attachment.id);
                                return andThen(_vault->addBytes(bytes, attachment.fileName, partId),
                                               this, [](const AddResult&) { return ready(); });
                            }
                            return ready();
                        };
                        if (target.pages.isEmpty()) {
                            adds.push_back(addWhole);
                            continue;
                        }
                        const Order order = target.order;
                        const QList<int> pages = target.pages;
                        adds.push_back([this, bytes, order, attachment, pages, partId, addWhole]() {
                            return andThen(
                                _reader->extractPages(bytes, pages), this,
                                [this, order, attachment, pages, partId,
                                 addWhole](const std::optional<QByteArray>& extracted) {
                                    // No extracted pages: the part gets the whole file instead,
                                    // still at most once through wholeFiled.
                                    if (!extracted)
                                        return addWhole();
                                    // Extracted pages are not entered in wholeFiled: two orders of
                                    // one part with pages 1 and 2 each add a file of their own.
                                    return andThen(
                                        _vault->addBytes(*extracted,
                                                         drawingFileName(order, attachment, pages),
                                                         partId),
                                        this, [](const AddResult&) { return ready(); });
                                });
                        });
                    }
                    return Sequence::run(this, std::move(adds));
                });
        });
    }
    // Has to stay last. Were the mail marked before the files are in, an accept that failed in
    // between would count as complete, and its orders would not be found for reuse.
    steps.push_back([this, created, mailId = mail.id]() {
        QStringList ids;
        for (const auto& [order, suggestion] : created)
            ids.append(order.id);
        const QDateTime now = _clock();
        return _database->run([mailId, ids, now](SqlConnection& c) {
            mailAnalysisSql::markAccepted(c, mailId, ids, now);
        });
    });
    return Sequence::run(this, std::move(steps));
}

QFuture<CustomerAddresses> MailAnalyzer::customerEmails() {
    return _database->run([](SqlConnection& c) {
        const QList<CustomerRow> customers = archiveSql::liveCustomers(c);
        CustomerAddresses addresses;
        QHash<QString, QString> nameById;
        // Finds the entry of a name or appends an empty one. The reference points into the list
        // and may dangle after the next append, so it is used at once and not kept. Customers of
        // the same name share one entry.
        const auto listOf = [&](const QString& name) -> QStringList& {
            for (auto& [customer, list] : addresses) {
                if (customer == name)
                    return list;
            }
            addresses.append({name, {}});
            return addresses.last().second;
        };
        for (const CustomerRow& customer : customers) {
            nameById.insert(customer.id, customer.name);
            if (customer.email)
                listOf(customer.name).append(*customer.email);
        }
        // Contacts whose customer is not among the live ones are passed over. A customer without
        // an address of its own gets its entry here, with the first contact's address; one without
        // either does not appear.
        for (const auto& [customerId, email] : archiveSql::liveContactEmails(c)) {
            if (nameById.contains(customerId))
                listOf(nameById.value(customerId)).append(email);
        }
        return addresses;
    });
}

// Lists customers without an address too, and a name carried by two customers appears twice,
// unlike in customerEmails().
QFuture<QStringList> MailAnalyzer::knownCustomers() {
    return _database->run([](SqlConnection& c) {
        QStringList names;
        for (const CustomerRow& customer : archiveSql::liveCustomers(c))
            names.append(customer.name);
        return names;
    });
}

} // namespace tervix
