/*
 * Loads PDFium at run time with dlopen and fills a table of its functions, which jobs then receive
 * on one worker thread. The first job triggers the load and the library's initialisation; later
 * jobs get the same table, or null after a failed attempt, which is not repeated. Because the
 * attempt runs inside a job on the pool's single thread, its state needs no lock.
 */
#include "features/drawings/data/pdf_engine.h"

#include <QByteArray>
#include <QFile>
#include <cstdio>
#include <dlfcn.h>

namespace tervix {

namespace {

template <typename Fn> bool bind(void* library, const char* name, Fn& target) {
    // dlsym gives an untyped address and the member of the table supplies the signature. Nothing
    // compares the two, so a declaration in pdfium_api.h has to match the exported function
    // exactly.
    target = reinterpret_cast<Fn>(dlsym(library, name));
    return target != nullptr;
}

} // namespace

bool pdfium::Api::load(const QString& path, QString* error) {
    // RTLD_NOW resolves the library's function references here, so an unresolved one fails the
    // load and not some later call. RTLD_LOCAL keeps its symbols from being used by libraries
    // loaded afterwards.
    void* library = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        *error = QString::fromLocal8Bit(dlerror());
        return false;
    }
    // The library stays loaded for the life of the process.
    const bool ok = bind(library, "FPDF_InitLibrary", initLibrary) &&
                    bind(library, "FPDF_LoadMemDocument64", loadMemDocument64) &&
                    bind(library, "FPDF_CloseDocument", closeDocument) &&
                    bind(library, "FPDF_GetPageCount", getPageCount) &&
                    bind(library, "FPDF_GetPageSizeByIndexF", getPageSizeByIndexF) &&
                    bind(library, "FPDF_LoadPage", loadPage) &&
                    bind(library, "FPDF_ClosePage", closePage) &&
                    bind(library, "FPDF_GetPageWidthF", getPageWidthF) &&
                    bind(library, "FPDF_GetPageHeightF", getPageHeightF) &&
                    bind(library, "FPDF_PageToDevice", pageToDevice) &&
                    bind(library, "FPDFBitmap_CreateEx", bitmapCreateEx) &&
                    bind(library, "FPDFBitmap_FillRect", bitmapFillRect) &&
                    bind(library, "FPDFBitmap_Destroy", bitmapDestroy) &&
                    bind(library, "FPDF_RenderPageBitmap_Start", renderPageBitmapStart) &&
                    bind(library, "FPDF_RenderPage_Continue", renderPageContinue) &&
                    bind(library, "FPDF_RenderPage_Close", renderPageClose) &&
                    bind(library, "FPDFText_LoadPage", textLoadPage) &&
                    bind(library, "FPDFText_ClosePage", textClosePage) &&
                    bind(library, "FPDFText_CountChars", textCountChars) &&
                    bind(library, "FPDFText_GetUnicode", textGetUnicode) &&
                    bind(library, "FPDFText_GetLooseCharBox", textGetLooseCharBox) &&
                    bind(library, "FPDF_CreateNewDocument", createNewDocument) &&
                    bind(library, "FPDF_ImportPages", importPages) &&
                    bind(library, "FPDF_SaveAsCopy", saveAsCopy) &&
                    bind(library, "FPDFDOC_InitFormFillEnvironment", initFormFillEnvironment) &&
                    bind(library, "FPDFDOC_ExitFormFillEnvironment", exitFormFillEnvironment) &&
                    bind(library, "FORM_OnAfterLoadPage", formOnAfterLoadPage) &&
                    bind(library, "FORM_OnBeforeClosePage", formOnBeforeClosePage) &&
                    bind(library, "FPDF_SetFormFieldHighlightAlpha", formFieldHighlightAlpha) &&
                    bind(library, "FPDF_FFLDraw", ffldraw);
    // The chain of && stops at the first missing name and leaves the members after it null, so a
    // table that failed to load must not be used.
    if (!ok)
        *error = QStringLiteral("Eine Funktion fehlt in %1").arg(path);
    return ok;
}

PdfEngine& PdfEngine::instance() {
    static PdfEngine engine(QStringLiteral(TERVIX_PDFIUM_DEFAULT_PATH));
    return engine;
}

PdfEngine::PdfEngine(QString libraryPath) : _libraryPath(std::move(libraryPath)) {
    // One thread that never expires: PDFium sees the same thread for its whole life.
    _worker.setMaxThreadCount(1);
    _worker.setExpiryTimeout(-1);
}

PdfEngine::~PdfEngine() {
    // Jobs reach this object through a captured pointer, and _api is declared after _worker and so
    // destroyed before it. Waiting here lets queued jobs finish while the table still exists.
    _worker.waitForDone();
}

const pdfium::Api* PdfEngine::api() {
    if (!_tried) {
        // Set before the attempt, so that a failure counts too: later jobs get null without
        // another dlopen or a second message.
        _tried = true;
        auto api = std::make_unique<pdfium::Api>();
        QString error;
        if (api->load(_libraryPath, &error)) {
            api->initLibrary();
            _api = std::move(api);
        } else {
            std::fprintf(stderr, "PDFium nicht verfügbar: %s\n", error.toLocal8Bit().constData());
        }
    }
    return _api.get();
}

} // namespace tervix
