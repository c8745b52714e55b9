/*
 * Sorts files into drawing, photo or other by their extension alone, without reading them, and
 * turns each kind into a stored name or a German label. The way from file name to kind runs
 * through extensionOf and two fixed lists. The way back from a stored name compares it with what
 * name() returns, so the stored spellings stand in one place.
 */
#include "features/attachments/domain/attachment_kind.h"

#include <QStringList>

namespace tervix {

namespace {

// The extension of the base name, with its dot, in lower case; empty when there is none.
QString extensionOf(const QString& fileName) {
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    const QString base = fileName.mid(slash + 1);
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    // -1 means no dot and 0 a leading one, so "readme" and ".pdf" both give no extension, while
    // "plan.v2.PDF" gives ".pdf".
    if (dot <= 0)
        return {};
    return base.mid(dot).toLower();
}

} // namespace

AttachmentKind AttachmentKind::of(const QString& fileName) {
    // Entries must be in lower case and begin with the dot, as extensionOf returns them; an
    // extension in neither list makes the file other.
    static const QStringList drawings = {
        QStringLiteral(".pdf"),    QStringLiteral(".dxf"), QStringLiteral(".dwg"),
        QStringLiteral(".step"),   QStringLiteral(".stp"), QStringLiteral(".igs"),
        QStringLiteral(".iges"),   QStringLiteral(".stl"), QStringLiteral(".x_t"),
        QStringLiteral(".sldprt"), QStringLiteral(".ipt"), QStringLiteral(".tif"),
        QStringLiteral(".tiff")};
    static const QStringList photos = {QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
                                       QStringLiteral(".png"), QStringLiteral(".webp"),
                                       QStringLiteral(".bmp"), QStringLiteral(".gif")};
    const QString extension = extensionOf(fileName);
    if (extension.isEmpty())
        return other;
    if (drawings.contains(extension))
        return drawing;
    if (photos.contains(extension))
        return photo;
    return other;
}

std::optional<AttachmentKind> AttachmentKind::fromName(const QString& name) {
    // The comparison is exact, so "Photo" gives nothing.
    for (const AttachmentKind kind :
         {AttachmentKind(drawing), AttachmentKind(photo), AttachmentKind(other)}) {
        if (kind.name() == name)
            return kind;
    }
    return std::nullopt;
}

QString AttachmentKind::name() const {
    switch (_value) {
    case drawing:
        return QStringLiteral("drawing");
    case photo:
        return QStringLiteral("photo");
    case other:
        break;
    }
    return QStringLiteral("other");
}

QString AttachmentKind::label() const {
    switch (_value) {
    case drawing:
        return QStringLiteral("Zeichnung");
    case photo:
        return QStringLiteral("Foto");
    case other:
        break;
    }
    return QStringLiteral("Datei");
}

} // namespace tervix
