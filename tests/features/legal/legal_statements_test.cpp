// The privacy statement against what the program sends: each service's item names exactly what
// goes out.
#include "features/legal/legal_document.h"
#include "features/recognition/data/recognition_client.h"
#include "features/recognition/recognition_test_server.h"
#include "features/updates/data/update_client.h"
#include "support/event_loop_wait.h"
#include "support/temporary_folder.h"

#include <QNetworkAccessManager>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>

namespace tervix {
namespace {

using testing::await;
using testing::RecognitionTestServer;

// The privacy statement's list item on one service ("<service>: …").
QString privacyItem(const QString& service) {
    const std::optional<QString> text = readLegalText(LegalDocument::privacy);
    if (!text)
        return {};
    for (const LegalBlock& block : legalBlocks(*text)) {
        if (block.kind == LegalBlock::Kind::listItem &&
            block.text.startsWith(service + QLatin1Char(':')))
            return block.text;
    }
    return {};
}

TEST(PrivacyStatement, NamesEveryPartOfTheRecognitionRequestAndNoMore) {
    const QString item = privacyItem(QStringLiteral("Auftragserkennung"));
    ASSERT_FALSE(item.isEmpty());
    RecognitionTestServer server;
    server.setScript([](const RecognitionTestServer::Request&) {
        return RecognitionTestServer::Answer{200, R"({"kind": "other"})"};
    });
    auto http = std::make_shared<QNetworkAccessManager>();
    await(ServerRecognizer(http, serverUri(server.address()), QStringLiteral("kennung"))
              .recognize(OutgoingMail{QStringLiteral("Anfrage"), QStringLiteral("Bitte anbieten")},
                         QDateTime::currentDateTime()));
    ASSERT_EQ(server.received.size(), 1);
    const RecognitionTestServer::Request& request = server.received[0];

    // How the statement calls each field the request carries; a new field needs its words here
    // and in the statement.
    const std::map<std::string, QString> named{{"subject", QStringLiteral("Betreff")},
                                               {"text", QStringLiteral("Text neuer Mails")},
                                               {"today", QStringLiteral("das heutige Datum")}};
    const nlohmann::ordered_json body = nlohmann::ordered_json::parse(request.body.toStdString());
    ASSERT_TRUE(body.is_object());
    for (const auto& [key, value] : body.items()) {
        const auto word = named.find(key);
        ASSERT_NE(word, named.end()) << "sent, but not in the statement: " << key;
        EXPECT_TRUE(item.contains(word->second)) << word->second.toStdString();
    }
    // The token that identifies the installation travels in the header.
    ASSERT_TRUE(request.header("authorization").has_value());
    EXPECT_TRUE(item.contains(QStringLiteral("zufällige Kennung deiner Installation")));
    // Attachments such as drawings are never part of the request.
    EXPECT_TRUE(
        item.contains(QStringLiteral("Anhänge wie Zeichnungen bleiben auf deinem Rechner")));
    EXPECT_FALSE(item.contains(QStringLiteral("Zeichnungsdaten")));
}

TEST(PrivacyStatement, TheUpdateCheckCarriesOnlyWhatTheStatementNames) {
    const QString item = privacyItem(QStringLiteral("Updates"));
    ASSERT_FALSE(item.isEmpty());
    RecognitionTestServer server; // any plain HTTP server that records the request will do
    server.setScript([](const RecognitionTestServer::Request&) {
        return RecognitionTestServer::Answer{404, {}};
    });
    ProductInfo product;
    product.name = QStringLiteral("Quenlor Tervix");
    product.executableName = QStringLiteral("tervix");
    product.publisher = QStringLiteral("Quenlor");
    product.version = AppVersion{3, 1, 4, 0};
    product.updateUrl = server.address();
    testing::TemporaryFolder folder;
    EXPECT_EQ(await(UpdateClient(std::make_shared<QNetworkAccessManager>(), product, folder.path())
                        .check()),
              std::nullopt);
    ASSERT_EQ(server.received.size(), 1);

    // The request says nothing about the user, the installation or the version: only what any
    // web request carries, and the system's language, which the statement names.
    for (const auto& [name, value] : server.received[0].headers) {
        EXPECT_TRUE(name == "host" || name == "connection" || name == "accept-encoding" ||
                    name == "accept-language" || name == "user-agent")
            << name.toStdString() << ": " << value.toStdString();
        EXPECT_FALSE(value.contains("3.1.4") || value.toLower().contains("tervix") ||
                     value.contains("Quenlor"))
            << name.toStdString() << ": " << value.toStdString();
        if (name == "accept-language") {
            EXPECT_TRUE(item.contains(QStringLiteral("die Sprache deines Systems")));
        }
    }
    EXPECT_FALSE(server.received[0].path.contains("3.1.4"));
    EXPECT_TRUE(item.contains(QStringLiteral("IP-Adresse")));
    EXPECT_TRUE(item.contains(QStringLiteral("Zeitpunkt")));
}

} // namespace
} // namespace tervix
