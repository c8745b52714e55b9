/*
 * Supplies the in-memory print source and the sample order that the print tests share. A test
 * fills the fields of FakePrintSource directly, and the dialog then reads them through the
 * PrintSource interface. Both methods return futures that are already finished, so no thread or
 * event loop is needed to answer.
 */
#pragma once

#include "data/print/test_pdf.h"
#include "features/orders/print/order_printer.h"
#include "support/event_loop_wait.h"

#include <QFuture>
#include <QMap>
#include <QTest>
#include <gtest/gtest.h>

namespace tervix::testing {

// Storage as the print source: records and file bytes held in memory. A file named in
// `unreadable` is missing in the vault; one in `broken` fails with another error.
struct FakePrintSource : PrintSource {
    PrintRecords stored;
    QMap<QString, QByteArray> bytes; // by file id
    QStringList unreadable;
    QStringList broken;

    QFuture<PrintRecords> records(const Order&) const override {
        return QtFuture::makeReadyFuture(stored);
    }
    // `broken` is checked before `unreadable`, so an id in both lists throws. An empty optional
    // means the file is missing. An id in none of the fields yields an empty byte array, which
    // counts as a file that was found.
    QFuture<std::optional<QByteArray>> readFile(const PartFileEntry& file) const override {
        if (broken.contains(file.id)) {
            return QtFuture::makeExceptionalFuture<std::optional<QByteArray>>(
                std::make_exception_ptr(PrintError(QStringLiteral("Datenbank kaputt"))));
        }
        if (unreadable.contains(file.id))
            return QtFuture::makeReadyFuture(std::optional<QByteArray>());
        return QtFuture::makeReadyFuture(std::optional<QByteArray>(bytes.value(file.id)));
    }
};

// Tests compare against these values, such as the quantity 24 and the end of the id. Without a
// part only the part's id stays unset; its name and drawing number remain.
inline Order sampleOrder(bool withPart = true) {
    Order order;
    order.id = QStringLiteral("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
    order.customer = QStringLiteral("Müller Maschinenbau GmbH");
    order.partName = QStringLiteral("Lagerflansch");
    order.drawingNumber = QStringLiteral("MM-4711-02");
    order.quantity = 24;
    order.material = QStringLiteral("1.4301");
    order.dueDate = QDate(2026, 6, 3);
    order.status = OrderStatus::inProgress;
    order.createdAt = QDateTime(QDate(2026, 5, 12), QTime(9, 30));
    order.updatedAt = order.createdAt;
    if (withPart)
        order.partId = QStringLiteral("part-1");
    order.customerId = QStringLiteral("customer-1");
    return order;
}

} // namespace tervix::testing
