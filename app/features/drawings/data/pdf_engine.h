#pragma once

#include "features/drawings/data/pdfium_api.h"

#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent>
#include <functional>
#include <memory>

namespace tervix {

// PDFium behind one long-lived worker thread: the library is not thread-safe, so every call
// into it runs on that thread, one after the other. The library is loaded and initialised on
// the first job. A job gets the loaded functions, or none when PDFium is not available.
class PdfEngine {
public:
    // The engine of the process, loading PDFium from the path fixed at build time.
    static PdfEngine& instance();

    explicit PdfEngine(QString libraryPath);
    ~PdfEngine();
    PdfEngine(const PdfEngine&) = delete;
    PdfEngine& operator=(const PdfEngine&) = delete;

    template <typename T> QFuture<T> run(std::function<T(const pdfium::Api*)> job) {
        return QtConcurrent::run(&_worker, [this, job = std::move(job)] { return job(api()); });
    }

    // Runs the job on the worker without waiting for it; for releasing what the library holds.
    void post(std::function<void(const pdfium::Api*)> job) {
        _worker.start([this, job = std::move(job)] { job(api()); });
    }

private:
    // Runs on the worker thread.
    const pdfium::Api* api();

    QString _libraryPath;
    QThreadPool _worker;
    // Touched only on the worker thread.
    bool _tried = false;
    std::unique_ptr<pdfium::Api> _api;
};

} // namespace tervix
