/*
 * Loads a shared library on the first symbol lookup and reuses its handle afterwards. Both a
 * failed load and a missing function end in fail, which throws and so never returns a null address
 * to the caller.
 */
#include "core/lazy_library.h"

#include <QFileInfo>
#include <QString>
#include <dlfcn.h>

namespace tervix {

namespace {

[[noreturn]] void fail(const char* path, const char* what) {
    // The folder stays out of the message; the loader's own text (which has it) is left out too.
    const QString file = QFileInfo(QString::fromLocal8Bit(path)).fileName();
    throw LazyLibraryError(
        (what ? QStringLiteral("In der Programmbibliothek „%1“ fehlt die Funktion „%2“. Bitte "
                               "installieren Sie das Programm neu.")
                    .arg(file, QString::fromLatin1(what))
              : QStringLiteral("Die Programmbibliothek „%1“ konnte nicht geladen werden. Bitte "
                               "installieren Sie das Programm neu.")
                    .arg(file))
            .toStdString());
}

} // namespace

void* LazyLibrary::symbol(const char* name) const {
    // Guards _handle, so threads asking at once load the library only once. After a failed load it
    // stays null and the next call tries again.
    const std::lock_guard lock(_mutex);
    if (_handle == nullptr) {
        // RTLD_NOW makes unresolved functions fail here, where they can be reported, not in a
        // later call.
        _handle = dlopen(_path, RTLD_NOW | RTLD_LOCAL);
        if (_handle == nullptr)
            fail(_path, nullptr);
    }
    void* address = dlsym(_handle, name);
    if (address == nullptr)
        fail(_path, name);
    return address;
}

} // namespace tervix
