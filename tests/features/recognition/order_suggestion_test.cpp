/*
 * Checks how a recognised mail and its attachments become suggested orders, and how the customer
 * for them is chosen. Small builders make the input: pages go into attachments, items into a
 * recognition, and suggestOrders combines both without a database or a service. Items of the mail
 * lead when there are any; otherwise the attachments themselves supply the parts, by their read
 * pages or by their file names. The last two tests call partFromFileName and customerFor directly.
 * The tests share nothing but the constant customer name, so their order does not matter.
 */
#include "features/drawings/domain/drawing_page.h"
#include "features/recognition/domain/order_suggestion.h"

#include <gtest/gtest.h>

namespace tervix {
namespace {

// A null argument becomes a missing value, not an empty string, so a test can tell "nothing was
// read" from text that was read.
DrawingPage page(int number, const char* drawingNumber, const char* partName = nullptr,
                 const char* material = nullptr) {
    const auto text = [](const char* value) {
        return value ? std::optional<QString>(QString::fromUtf8(value)) : std::nullopt;
    };
    return {number, text(drawingNumber), text(partName), text(material)};
}

// An attachment with its pages as the mail store keeps them.
MailAttachment attachment(const char* id, const char* fileName,
                          std::optional<QList<DrawingPage>> pages = std::nullopt) {
    // Stays without a value when no pages are given, which is different from an empty list of
    // pages.
    std::optional<QList<nlohmann::ordered_json>> stored;
    if (pages) {
        stored.emplace();
        // The pages take the way through drawingPagesToJson and are split into one JSON object per
        // page, so the tests also depend on that output being readable again by suggestOrders.
        for (const nlohmann::ordered_json& object :
             nlohmann::ordered_json::parse(drawingPagesToJson(*pages)))
            stored->append(object);
    }
    return {QString::fromUtf8(id), QString::fromUtf8(fileName), 1000, std::move(stored)};
}

// Without a quantity the item is one for which the mail names no number of pieces; suggestOrders
// then has to guess.
RecognizedItem item(const char* partName, const char* drawingNumber = nullptr,
                    std::optional<qint64> quantity = std::nullopt) {
    RecognizedItem result;
    result.partName = QString::fromUtf8(partName);
    // Guards the conversion so that a null pointer leaves the number unset instead of turning into
    // an empty number.
    if (drawingNumber)
        result.drawingNumber = QString::fromUtf8(drawingNumber);
    result.quantity = quantity;
    return result;
}

// Sets only the kind and the items; the other fields keep their defaults, so no recognised
// customer or quantity for attachments influences these tests.
Recognition recognitionOf(MailKind kind, QList<RecognizedItem> items) {
    Recognition recognition;
    recognition.kind = kind;
    recognition.items = std::move(items);
    return recognition;
}

// Handed to suggestOrders as the customer already decided on, and expected unchanged in each order
// input that is checked for it.
const QString kCustomer = QStringLiteral("Müller Technik GmbH");

TEST(OrderSuggestionTest, AnInquiryForOnePartWithoutAttachments) {
    // The first round has no quantity and expects 1 marked as guessed; the second has 3 and
    // expects 3 without the mark.
    for (const std::optional<qint64> quantity :
         {std::optional<qint64>(), std::optional<qint64>(3)}) {
        const QList<SuggestedOrder> suggestions = suggestOrders(
            recognitionOf(MailKind::inquiry, {item("Welle", nullptr, quantity)}), kCustomer, {});
        ASSERT_EQ(suggestions.size(), 1);
        const SuggestedOrder& s = suggestions[0];
        EXPECT_EQ(s.input.status, OrderStatus::inquiry);
        EXPECT_EQ(s.input.customer, kCustomer);
        EXPECT_EQ(s.input.partName, QStringLiteral("Welle"));
        EXPECT_EQ(s.input.quantity, quantity.value_or(1));
        EXPECT_EQ(s.quantityGuessed, !quantity);
        EXPECT_TRUE(s.attachmentIds.isEmpty());
        EXPECT_TRUE(s.pages.isEmpty());
    }
    // The kind decides first: a mail of kind other gives no suggestion even though it names a
    // part.
    EXPECT_TRUE(
        suggestOrders(recognitionOf(MailKind::other, {item("Welle")}), kCustomer, {}).isEmpty());
}

TEST(OrderSuggestionTest, AnItemTakesItsPagesOutOfADrawingSet) {
    // The item matches page 2 although that page spells its number "4711 02": separators do not
    // count in the comparison. The neighbours 4711-01 and 4711-03 differ in their digits and stay
    // out.
    const Recognition recognition = recognitionOf(MailKind::order, {item("Welle", "4711-02", 5)});
    const QList<SuggestedOrder> set =
        suggestOrders(recognition, kCustomer,
                      {attachment("a", "Satz.pdf",
                                  QList<DrawingPage>{page(1, "4711-01"), page(2, "4711 02"),
                                                     page(3, "4711-03")})});
    ASSERT_EQ(set.size(), 1);
    EXPECT_EQ(set[0].input.status, OrderStatus::inProgress);
    // The number keeps the spelling of the mail with its hyphen, not the blank read from the page.
    EXPECT_EQ(set[0].input.drawingNumber, QStringLiteral("4711-02"));
    EXPECT_EQ(set[0].attachmentIds, QStringList{QStringLiteral("a")});
    // Page numbers are stored per attachment id, here only page 2 of "a". An entry means that just
    // these pages belong to the part.
    EXPECT_EQ(set[0].pages, (QMap<QString, QList<int>>{{QStringLiteral("a"), {2}}}));

    // Three pages of one drawing: no set, the whole file goes to the part.
    const QList<SuggestedOrder> whole =
        suggestOrders(recognition, kCustomer,
                      {attachment("a", "Satz.pdf",
                                  QList<DrawingPage>{page(1, "4711 02"), page(2, "4711-02"),
                                                     page(3, "4711.02")})});
    ASSERT_EQ(whole.size(), 1);
    // An empty map together with a listed attachment stands for the whole file. "4711 02",
    // "4711-02" and "4711.02" count as one number, so there is nothing to split.
    EXPECT_TRUE(whole[0].pages.isEmpty());
    EXPECT_EQ(whole[0].attachmentIds, QStringList{QStringLiteral("a")});
}

TEST(OrderSuggestionTest, TheDrawingsNumberWinsOverTheMailsAndTheMailsIsKept) {
    // With one item and one drawing the two belong together even though 4711-01 and 4711-02
    // differ. The drawing gives number and material, and the number from the mail moves to
    // mailDrawingNumber so that the difference can still be shown.
    const QList<SuggestedOrder> suggestions = suggestOrders(
        recognitionOf(MailKind::order, {item("Welle", "4711-01")}), kCustomer,
        {attachment("a", "Zeichnung.pdf", QList<DrawingPage>{page(1, "4711-02", "Welle", "C45")})});
    ASSERT_EQ(suggestions.size(), 1);
    EXPECT_EQ(suggestions[0].input.drawingNumber, QStringLiteral("4711-02"));
    EXPECT_EQ(suggestions[0].mailDrawingNumber, QStringLiteral("4711-01"));
    EXPECT_EQ(suggestions[0].input.material, QStringLiteral("C45"));
    EXPECT_EQ(suggestions[0].attachmentIds, QStringList{QStringLiteral("a")});
}

TEST(OrderSuggestionTest, WithoutItemsOneDrawingInTwoFormatsIsOneSuggestion) {
    // No pages were read here, so the file names decide. The STEP and the PDF file share the name
    // "Welle 4711" and merge; the terms and the text file give no part and are not attached
    // either.
    const QList<SuggestedOrder> suggestions =
        suggestOrders(recognitionOf(MailKind::order, {}), kCustomer,
                      {attachment("s", "Welle 4711.STEP"), attachment("p", "Welle 4711.pdf"),
                       attachment("t", "AGB_2024.pdf"), attachment("n", "Notiz.txt")});
    ASSERT_EQ(suggestions.size(), 1);
    EXPECT_EQ(suggestions[0].input.partName, QStringLiteral("Welle"));
    EXPECT_EQ(suggestions[0].input.drawingNumber, QStringLiteral("4711"));
    // Both files go to the part in the order of the mail, the STEP file first.
    EXPECT_EQ(suggestions[0].attachmentIds,
              (QStringList{QStringLiteral("s"), QStringLiteral("p")}));
    // The source shown is the PDF although the STEP file comes earlier in the mail.
    EXPECT_EQ(suggestions[0].from, QStringLiteral("Welle 4711.pdf"));
    EXPECT_TRUE(suggestions[0].quantityGuessed);
}

TEST(OrderSuggestionTest, PagesOfTheSameNumberInTwoSetsBecomeOneSuggestion) {
    // Each page with its own number is a part of its own, and B-200 occurs in both sets. The four
    // pages thus give three suggestions, in the order in which their numbers first appear: A-100,
    // B-200, C-300.
    const QList<SuggestedOrder> suggestions =
        suggestOrders(recognitionOf(MailKind::order, {}), kCustomer,
                      {attachment("a", "SatzA.pdf",
                                  QList<DrawingPage>{page(1, "A-100", "Deckel"), page(2, "B-200")}),
                       attachment("b", "SatzB.pdf",
                                  QList<DrawingPage>{page(1, "C-300"), page(2, "B-200", "Nabe")})});
    ASSERT_EQ(suggestions.size(), 3);
    EXPECT_EQ(suggestions[0].input.partName, QStringLiteral("Deckel"));
    // For a page out of a set the source names the file and the page, not the file alone.
    EXPECT_EQ(suggestions[0].from, QStringLiteral("SatzA.pdf, Seite 1"));
    EXPECT_EQ(suggestions[1].input.drawingNumber, QStringLiteral("B-200"));
    // Page 2 of the first set has no part name, so the number steps in as the name; "Nabe" from
    // the second set does not replace it.
    EXPECT_EQ(suggestions[1].input.partName, QStringLiteral("B-200")); // the earlier one stays
    EXPECT_EQ(suggestions[1].attachmentIds,
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // The same page number 2 appears under both ids because pages are counted within each file.
    EXPECT_EQ(suggestions[1].pages,
              (QMap<QString, QList<int>>{{QStringLiteral("a"), {2}}, {QStringLiteral("b"), {2}}}));
    EXPECT_EQ(suggestions[2].input.drawingNumber, QStringLiteral("C-300"));
}

// Number and name are taken apart at blanks and underscores: "4711_02_Welle" gives 4711_02 and
// Welle, and the word "Zeichnung" is dropped. An eight-digit 20240312 before a name is no number,
// yet "20240312_4711" has nothing else and serves as both. If neither is found, the name is "Teil
// aus" with the full file name, folder included.
TEST(OrderSuggestionTest, FileNamesGiveNumberAndName) {
    const struct Case {
        const char* fileName;
        std::optional<QString> number;
        QString name;
    } cases[] = {
        {"Welle 4711.pdf", QStringLiteral("4711"), QStringLiteral("Welle")},
        {"4711_02_Welle.pdf", QStringLiteral("4711_02"), QStringLiteral("Welle")},
        {"Zeichnung MM-4711-02 Lagerflansch.pdf", QStringLiteral("MM-4711-02"),
         QStringLiteral("Lagerflansch")},
        {"20240312 Flansch.pdf", std::nullopt, QStringLiteral("Flansch")},
        {"20240312_4711.pdf", QStringLiteral("20240312_4711"), QStringLiteral("20240312_4711")},
        {"scan 12.pdf", std::nullopt, QStringLiteral("Teil aus scan 12.pdf")},
        {"Ordner/Bild_final.png", std::nullopt, QStringLiteral("Teil aus Ordner/Bild_final.png")},
    };
    for (const Case& c : cases) {
        const auto [number, name] = partFromFileName(QString::fromUtf8(c.fileName));
        EXPECT_EQ(number, c.number) << c.fileName;
        EXPECT_EQ(name, c.name) << c.fileName;
    }
}

TEST(OrderSuggestionTest, TheCustomerIsFoundByAddressDomainOrName) {
    // The first address is stored with blanks around it and a capital letter, so it matches only
    // if both sides are normalised. The second lies at a free mail service and must match as a
    // full address only.
    const CustomerAddresses addresses{
        {QStringLiteral("Schmidt Fräserei"), {QStringLiteral(" Einkauf@Schmidt-Fraeserei.de ")}},
        {QStringLiteral("Privat Huber"), {QStringLiteral("huber@gmail.com")}}};
    // The third customer has no stored address and can be found only by name or by the domain read
    // as a name.
    const QStringList known{QStringLiteral("Schmidt Fräserei"), QStringLiteral("Privat Huber"),
                            QStringLiteral("Müller Technik GmbH")};
    // Null for the recognised or the display name means that there is none; the address is always
    // given.
    const auto customer = [&](const char* recognised, const char* address, const char* name) {
        return customerFor(addresses, known,
                           recognised ? std::optional<QString>(QString::fromUtf8(recognised))
                                      : std::nullopt,
                           QString::fromUtf8(address),
                           name ? std::optional<QString>(QString::fromUtf8(name)) : std::nullopt);
    };
    // The stored address, in any letter case; another person at the same company domain.
    EXPECT_EQ(customer(nullptr, "einkauf@schmidt-fraeserei.de", nullptr),
              QStringLiteral("Schmidt Fräserei"));
    EXPECT_EQ(customer(nullptr, "chef@schmidt-fraeserei.de", nullptr),
              QStringLiteral("Schmidt Fräserei"));
    // A free mail service says nothing about the company.
    EXPECT_EQ(customer(nullptr, "jemand@gmail.com", "Jemand Anders"),
              QStringLiteral("Jemand Anders"));
    // The recognised name up to legal form and umlaut spelling.
    EXPECT_EQ(customer("Mueller Technik GmbH & Co. KG", "info@neu.example", nullptr),
              QStringLiteral("Müller Technik GmbH"));
    // The domain as the company name, with no stored address.
    EXPECT_EQ(customer(nullptr, "info@mueller-technik.de", nullptr),
              QStringLiteral("Müller Technik GmbH"));
    // No match: the recognised name, the display name, the address as given.
    EXPECT_EQ(customer("Neukunde AG", "a@b.example", "Anna"), QStringLiteral("Neukunde AG"));
    // A display name of blanks counts as missing, so the address is used, with its leading blank
    // and capital letters untouched.
    EXPECT_EQ(customer(nullptr, " A@B.example", "  "), QStringLiteral(" A@B.example"));
}

} // namespace
} // namespace tervix
