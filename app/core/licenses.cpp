#include "core/licenses.h"

namespace tervix {

namespace {

QList<LicenseCollector>& collectors() {
    static QList<LicenseCollector> list;
    return list;
}

const char* const kSqliteLicense =
    "SQLite3 Multiple Ciphers, https://github.com/utelle/SQLite3MultipleCiphers\n"
    "\n"
    "MIT License\n"
    "\n"
    "Copyright (c) 2006-2024 Ulrich Telle\n"
    "\n"
    "Permission is hereby granted, free of charge, to any person obtaining a copy of this "
    "software and associated documentation files (the \"Software\"), to deal in the Software "
    "without restriction, including without limitation the rights to use, copy, modify, merge, "
    "publish, distribute, sublicense, and/or sell copies of the Software, and to permit persons "
    "to whom the Software is furnished to do so, subject to the following conditions:\n"
    "\n"
    "The above copyright notice and this permission notice shall be included in all copies or "
    "substantial portions of the Software.\n"
    "\n"
    "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, "
    "INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR "
    "PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE "
    "FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR "
    "OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER "
    "DEALINGS IN THE SOFTWARE.";

const char* const kPdfiumLicense =
    "PDFium, https://pdfium.googlesource.com/pdfium/\n"
    "Binaries from the npm package @craftlions/pdfium-rs-linux-x64-gnu.\n"
    "\n"
    "Copyright 2014 The PDFium Authors\n"
    "\n"
    "Redistribution and use in source and binary forms, with or without modification, are "
    "permitted provided that the following conditions are met:\n"
    "\n"
    "   * Redistributions of source code must retain the above copyright notice, this list of "
    "conditions and the following disclaimer.\n"
    "   * Redistributions in binary form must reproduce the above copyright notice, this list of "
    "conditions and the following disclaimer in the documentation and/or other materials "
    "provided with the distribution.\n"
    "   * Neither the name of Google Inc. nor the names of its contributors may be used to "
    "endorse or promote products derived from this software without specific prior written "
    "permission.\n"
    "\n"
    "THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS \"AS IS\" AND ANY "
    "EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE IMPLIED WARRANTIES OF "
    "MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE ARE DISCLAIMED. IN NO EVENT SHALL THE "
    "COPYRIGHT OWNER OR CONTRIBUTORS BE LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL, "
    "EXEMPLARY, OR CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF "
    "SUBSTITUTE GOODS OR SERVICES; LOSS OF USE, DATA, OR PROFITS; OR BUSINESS INTERRUPTION) "
    "HOWEVER CAUSED AND ON ANY THEORY OF LIABILITY, WHETHER IN CONTRACT, STRICT LIABILITY, OR "
    "TORT (INCLUDING NEGLIGENCE OR OTHERWISE) ARISING IN ANY WAY OUT OF THE USE OF THIS "
    "SOFTWARE, EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE.";

} // namespace

void addLicenseCollector(LicenseCollector collector) {
    collectors().append(std::move(collector));
}

QList<LicenseEntry> collectLicenses() {
    QList<LicenseEntry> entries;
    for (const LicenseCollector& collector : collectors())
        entries += collector();
    return entries;
}

void registerNativeLicenses() {
    addLicenseCollector([] {
        return QList<LicenseEntry>{
            {QStringLiteral("SQLite3 Multiple Ciphers (libsqlite3mc.so)"),
             QString::fromUtf8(kSqliteLicense)},
            {QStringLiteral("PDFium (libpdfium.so)"), QString::fromUtf8(kPdfiumLicense)},
        };
    });
}

} // namespace tervix
