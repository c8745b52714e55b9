#pragma once

#include "core/clock.h"
#include "features/mail/domain/inbox_mail.h"
#include "features/orders/domain/order.h"
#include "features/recognition/data/recognition_controller.h"
#include "features/recognition/domain/order_suggestion.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>
#include <utility>

namespace tervix {

class AppDatabase;
class DrawingReader;
class FileVault;
class OrderRepository;

// Accepting suggestions stopped after some orders were created. The message names the orders
// created and the one that failed; the mail stays open, and accepting again creates only what
// is still missing.
class AcceptException : public std::runtime_error {
public:
    explicit AcceptException(const QString& message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

// The recognition pipeline over the stored inbox: reads the drawings attached to open mails,
// sends every waiting mail to the recognition service and stores its answer, resets a mail for
// another evaluation, turns accepted suggestions into orders and files the mail's attachments
// at their parts.
class MailAnalyzer : public QObject, public PendingMails {
    Q_OBJECT
public:
    MailAnalyzer(std::shared_ptr<AppDatabase> database, std::shared_ptr<FileVault> vault,
                 std::shared_ptr<OrderRepository> orders, Clock clock,
                 std::shared_ptr<DrawingReader> reader, QObject* parent = nullptr);

    QFuture<int> analyzePending(const ServerRecognizer& recognizer) override;
    QFuture<void> analyzeAgain(const QString& mailId) override;

    // Reads the pages of the PDF attachments of open mails not read yet. Each is marked as read
    // with nothing before it is read, so a file that brings the program down is not read again
    // at every start; a file that cannot be read keeps that mark.
    QFuture<void> readDrawings();

    // Creates an order for each chosen suggestion, one after the other, and files the mail's
    // attachments (link); rest are the suggestions the user left out.
    QFuture<QList<Order>> accept(const InboxMail& mail, const QList<SuggestedOrder>& chosen,
                                 const QList<SuggestedOrder>& rest);
    // Files the mail's attachments at the parts of the orders created from it, marks the mail
    // done and records the orders; claimed are attachments of suggestions not taken.
    QFuture<void> link(const InboxMail& mail,
                       const QList<std::pair<Order, SuggestedOrder>>& created,
                       const QSet<QString>& claimed);

    // Customer names with their mail addresses (the customers' own, then their contacts'), and
    // the names of all customers.
    QFuture<CustomerAddresses> customerEmails();
    QFuture<QStringList> knownCustomers();

private:
    std::shared_ptr<AppDatabase> _database;
    std::shared_ptr<FileVault> _vault;
    std::shared_ptr<OrderRepository> _orders;
    Clock _clock;
    std::shared_ptr<DrawingReader> _reader;
};

// The file name of pages taken out of a drawing set for an order: drawing number and part name,
// else the file's own name and its pages; characters a file name cannot hold become "_".
QString drawingFileName(const Order& order, const MailAttachment& attachment,
                        const QList<int>& pages);

// The text lower-cased with everything but a–z and 0–9 removed; none when nothing is left.
std::optional<QString> lettersKey(const std::optional<QString>& text);

} // namespace tervix
