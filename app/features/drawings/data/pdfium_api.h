#pragma once

// The handful of PDFium C functions this program calls, declared here and looked up at run
// time in libpdfium.so (dlopen). Handles are opaque pointers owned by the library.

#include <QString>
#include <cstddef>

namespace tervix::pdfium {

using Document = void*;
using Page = void*;
using Bitmap = void*;

struct SizeF {
    float width;
    float height;
};

// Pixel layouts of a bitmap.
inline constexpr int kBitmapBgra = 4;
// Render flags: include annotations and form fields.
inline constexpr int kRenderAnnotations = 0x01;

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
    Bitmap (*bitmapCreateEx)(int width, int height, int format, void* firstScan,
                             int stride) = nullptr;
    void (*bitmapFillRect)(Bitmap bitmap, int left, int top, int width, int height,
                           unsigned long color) = nullptr;
    void (*bitmapDestroy)(Bitmap bitmap) = nullptr;
    void (*renderPageBitmap)(Bitmap bitmap, Page page, int startX, int startY, int sizeX, int sizeY,
                             int rotate, int flags) = nullptr;

    // Loads the library from path and looks up every function; false (with a reason) when the
    // library or one of the functions is missing.
    bool load(const QString& path, QString* error);
};

} // namespace tervix::pdfium
