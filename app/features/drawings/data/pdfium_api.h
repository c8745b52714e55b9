#pragma once

// The PDFium C functions this program calls, declared here and looked up at run time in
// libpdfium.so (dlopen). Handles are opaque pointers owned by the library.

#include <QString>
#include <cstddef>

namespace tervix::pdfium {

using Document = void*;
using Page = void*;
using TextPage = void*;
using Bitmap = void*;
using FormHandle = void*;

struct SizeF {
    float width;
    float height;
};

struct RectF {
    float left;
    float top;
    float right;
    float bottom;
};

// Pixel layouts of a bitmap.
inline constexpr int kBitmapBgra = 4;
// Render flags: include annotations.
inline constexpr int kRenderAnnotations = 0x01;

// States of a progressive rendering.
inline constexpr int kRenderToBeContinued = 1;
inline constexpr int kRenderDone = 2;

// Asked by a progressive rendering whether to stop for now.
struct Pause {
    int version = 1;
    int (*needToPauseNow)(Pause* self) = nullptr;
    void* user = nullptr;
};

// Receives the bytes of a saved document.
struct FileWrite {
    int version = 1;
    int (*writeBlock)(FileWrite* self, const void* data, unsigned long size) = nullptr;
};

// The form-fill environment's callbacks, all left empty: fields are only drawn, never edited.
// Version 1 of the structure is an int followed by sixteen pointers; the room behind them stays
// zero for any field a later version might read.
struct FormFillInfo {
    int version = 1;
    void* callbacks[48] = {};
};

struct Api {
    void (*initLibrary)() = nullptr;
    Document (*loadMemDocument64)(const void* data, size_t size, const char* password) = nullptr;
    void (*closeDocument)(Document document) = nullptr;
    int (*getPageCount)(Document document) = nullptr;
    int (*getPageSizeByIndexF)(Document document, int index, SizeF* size) = nullptr;
    Page (*loadPage)(Document document, int index) = nullptr;
    void (*closePage)(Page page) = nullptr;
    float (*getPageWidthF)(Page page) = nullptr;
    float (*getPageHeightF)(Page page) = nullptr;
    int (*pageToDevice)(Page page, int startX, int startY, int sizeX, int sizeY, int rotate,
                        double pageX, double pageY, int* deviceX, int* deviceY) = nullptr;
    Bitmap (*bitmapCreateEx)(int width, int height, int format, void* firstScan,
                             int stride) = nullptr;
    void (*bitmapFillRect)(Bitmap bitmap, int left, int top, int width, int height,
                           unsigned long color) = nullptr;
    void (*bitmapDestroy)(Bitmap bitmap) = nullptr;
    int (*renderPageBitmapStart)(Bitmap bitmap, Page page, int startX, int startY, int sizeX,
                                 int sizeY, int rotate, int flags, Pause* pause) = nullptr;
    int (*renderPageContinue)(Page page, Pause* pause) = nullptr;
    void (*renderPageClose)(Page page) = nullptr;

    TextPage (*textLoadPage)(Page page) = nullptr;
    void (*textClosePage)(TextPage text) = nullptr;
    int (*textCountChars)(TextPage text) = nullptr;
    unsigned int (*textGetUnicode)(TextPage text, int index) = nullptr;
    int (*textGetLooseCharBox)(TextPage text, int index, RectF* rect) = nullptr;

    Document (*createNewDocument)() = nullptr;
    int (*importPages)(Document destination, Document source, const char* pageRange,
                       int index) = nullptr;
    int (*saveAsCopy)(Document document, FileWrite* writer, unsigned long flags) = nullptr;

    FormHandle (*initFormFillEnvironment)(Document document, FormFillInfo* info) = nullptr;
    void (*exitFormFillEnvironment)(FormHandle form) = nullptr;
    void (*formOnAfterLoadPage)(Page page, FormHandle form) = nullptr;
    void (*formOnBeforeClosePage)(Page page, FormHandle form) = nullptr;
    void (*formFieldHighlightAlpha)(FormHandle form, unsigned char alpha) = nullptr;
    void (*ffldraw)(FormHandle form, Bitmap bitmap, Page page, int startX, int startY, int sizeX,
                    int sizeY, int rotate, int flags) = nullptr;

    // Loads the library from path and looks up every function; false (with a reason) when the
    // library or one of the functions is missing.
    bool load(const QString& path, QString* error);
};

} // namespace tervix::pdfium
