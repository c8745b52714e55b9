/*
 * Checks two rules by tables of input and expected result: how a byte count becomes a size text,
 * and how a file name decides the kind of an attachment.
 */
#include "features/attachments/domain/attachment_kind.h"
#include "features/attachments/domain/format_file_size.h"

#include <gtest/gtest.h>

using namespace tervix;

TEST(FormatFileSize, BinaryUnitsWithHalvesUpAndDecimalComma) {
    // 1535 bytes are 1.499 KB and round down, 1536 are exactly 1.5 and round up. The unit is
    // chosen before rounding, so 1048575 stays "1024 KB". Below 10 MB one decimal is shown:
    // 10485759 still gives "10,0 MB", one byte more gives "10 MB".
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 B"},          {512, "512 B"},        {1023, "1023 B"},     {1024, "1 KB"},
        {1535, "1 KB"},      {1536, "2 KB"},        {1048575, "1024 KB"}, {1048576, "1,0 MB"},
        {1310720, "1,3 MB"}, // 1.25 MiB
        {9961472, "9,5 MB"}, {10485759, "10,0 MB"}, {10485760, "10 MB"},  {209715200, "200 MB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(formatFileSize(bytes), QString::fromUtf8(text)) << bytes;
}

TEST(AttachmentKind, DecidedByTheLowerCasedExtensionOfTheBaseName) {
    // Only the part after the last slash counts, and in it only the last dot. A dot at the very
    // start begins no extension, so ".pdf" is of no special kind.
    const std::pair<const char*, AttachmentKind::Value> cases[] = {
        {"Zeichnung.PDF", AttachmentKind::drawing},
        {"a.x_t", AttachmentKind::drawing},
        {"scan.TIFF", AttachmentKind::drawing},
        {"teil.sldprt", AttachmentKind::drawing},
        {"foto.JPeg", AttachmentKind::photo},
        {"bild.webp", AttachmentKind::photo},
        {"notiz.txt", AttachmentKind::other},
        {"README", AttachmentKind::other},
        {".pdf", AttachmentKind::other},
        {"ordner.pdf/datei", AttachmentKind::other},
        {"a.tar.gif", AttachmentKind::photo},
        {"name.", AttachmentKind::other},
    };
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(AttachmentKind::Value(AttachmentKind::of(QString::fromUtf8(name))), kind) << name;
}

TEST(AttachmentKind, NamesAndLabels) {
    EXPECT_EQ(AttachmentKind(AttachmentKind::drawing).label(), QStringLiteral("Zeichnung"));
    EXPECT_EQ(AttachmentKind(AttachmentKind::photo).label(), QStringLiteral("Foto"));
    EXPECT_EQ(AttachmentKind(AttachmentKind::other).label(), QStringLiteral("Datei"));
    for (const auto value : {AttachmentKind::drawing, AttachmentKind::photo, AttachmentKind::other})
        EXPECT_EQ(AttachmentKind::Value(*AttachmentKind::fromName(AttachmentKind(value).name())),
                  value);
    // The lookup is exact: a name in the wrong case gives no value instead of falling back to a
    // default kind.
    EXPECT_FALSE(AttachmentKind::fromName(QStringLiteral("Photo")).has_value());
}
