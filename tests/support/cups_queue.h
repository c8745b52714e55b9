#pragma once

// The private CUPS daemon of scripts/services/cups.start: where its PDF queues write, and what
// the PDFs that came out of them hold. Tests that print check cupsAvailable() (services.h).

#include "support/services.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QRectF>
#include <QRegularExpression>
#include <QSizeF>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>

namespace tervix::testing {

inline const QString kCupsPdfQueue = QStringLiteral("TervixPDF"); // with A3, the default
inline const QString kCupsA4Queue = QStringLiteral("TervixA4");   // without A3

// The folder the queue's PDFs land in.
inline QString cupsOutputFolder(const QString& queue) {
    return QDir(qEnvironmentVariable("TERVIX_TEST_CUPS_OUT"))
        .filePath(queue == kCupsA4Queue ? QStringLiteral("out-a4") : QStringLiteral("out-a3"));
}

// One PDF written by a queue; page sizes as the page is shown (its rotation applied), points.
struct CupsPdf {
    QString file;
    int jobId = 0;
    QString title;
    QList<QSizeF> pages;
};

inline bool readCupsPdf(const QString& file, CupsPdf& pdf) {
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                           QStringLiteral("-l"), QStringLiteral("9999"), file});
    if (!info.waitForFinished(20000) || info.exitCode() != 0)
        return false;
    const QString text = QString::fromUtf8(info.readAllStandardOutput());
    const int pageCount =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption)
            .match(text)
            .captured(1)
            .toInt();
    QList<QSizeF> pages(pageCount);
    QList<int> rotations(pageCount, 0);
    const QRegularExpression sizeLine(
        QStringLiteral("^Page\\s+(\\d+) size:\\s+([\\d.]+) x ([\\d.]+) pts"),
        QRegularExpression::MultilineOption);
    for (auto it = sizeLine.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        const int index = m.captured(1).toInt() - 1;
        if (index >= 0 && index < pageCount)
            pages[index] = QSizeF(m.captured(2).toDouble(), m.captured(3).toDouble());
    }
    const QRegularExpression rotLine(QStringLiteral("^Page\\s+(\\d+) rot:\\s+(\\d+)"),
                                     QRegularExpression::MultilineOption);
    for (auto it = rotLine.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        const int index = m.captured(1).toInt() - 1;
        if (index >= 0 && index < pageCount)
            rotations[index] = m.captured(2).toInt();
    }
    for (int i = 0; i < pageCount; ++i) {
        if (rotations[i] % 180 == 90)
            pages[i].transpose();
    }
    pdf.file = file;
    pdf.pages = pages;
    pdf.title =
        QRegularExpression(QStringLiteral("^Title:\\s+(.*)$"), QRegularExpression::MultilineOption)
            .match(text)
            .captured(1);
    pdf.jobId = QRegularExpression(QStringLiteral("job_(\\d+)")).match(file).captured(1).toInt();
    return pageCount > 0;
}

// Renders one page (from 1) of a PDF as poppler sees it, at a low resolution.
inline QImage renderPdfPage(const QString& file, int page, int dpi = 18) {
    QTemporaryDir folder;
    const QString stem = QDir(folder.path()).filePath(QStringLiteral("seite"));
    QProcess render;
    render.start(QStringLiteral("pdftoppm"),
                 {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"),
                  QString::number(page), QStringLiteral("-l"), QString::number(page),
                  QStringLiteral("-singlefile"), QStringLiteral("-png"), file, stem});
    if (!render.waitForFinished(60000) || render.exitCode() != 0)
        return {};
    return QImage(stem + QStringLiteral(".png"));
}

// The box around everything darker than light grey on the image, as fractions of its size.
inline QRectF inkBox(const QImage& image) {
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 200) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0)
        return {};
    return QRectF(double(left) / image.width(), double(top) / image.height(),
                  double(right - left + 1) / image.width(),
                  double(bottom - top + 1) / image.height());
}

// Waits until count PDFs whose file names hold token came out of the queue, and answers them
// in the order of their CUPS jobs; fewer when the time runs out.
inline QList<CupsPdf> waitForCupsPdfs(const QString& queue, const QString& token, int count,
                                      int timeoutMs = 90000) {
    const QDeadlineTimer deadline(timeoutMs);
    QList<CupsPdf> result;
    while (!deadline.hasExpired()) {
        const QStringList names =
            QDir(cupsOutputFolder(queue))
                .entryList({QStringLiteral("*%1*.pdf").arg(token)}, QDir::Files);
        if (names.size() >= count) {
            result.clear();
            bool complete = true;
            for (const QString& name : names) {
                // cups-pdf writes the file in place: it is whole once its size stays put.
                const QString path = QDir(cupsOutputFolder(queue)).filePath(name);
                const qint64 size = QFileInfo(path).size();
                QThread::msleep(300);
                CupsPdf pdf;
                if (size == 0 || QFileInfo(path).size() != size || !readCupsPdf(path, pdf)) {
                    complete = false;
                    break;
                }
                result.append(pdf);
            }
            if (complete) {
                std::sort(result.begin(), result.end(),
                          [](const CupsPdf& a, const CupsPdf& b) { return a.jobId < b.jobId; });
                return result;
            }
        }
        QThread::msleep(200);
    }
    return result;
}

} // namespace tervix::testing
