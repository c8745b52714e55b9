#include "core/http_client_provider.h"
#include "fake_accounting_servers.h"
#include "features/accounting/data/connector_settings.h"
#include "features/accounting/data/lexware_office_connector.h"
#include "features/accounting/data/sevdesk_connector.h"
#include "support/event_loop_wait.h"
#include "support/in_memory_secret_store.h"

#include <QNetworkAccessManager>
#include <QSet>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;
using Json = nlohmann::ordered_json;

namespace {

const QByteArray kLexwareKey = QByteArrayLiteral("lx-schluessel-4711");
const QByteArray kSevdeskKey = QByteArrayLiteral("sd-token-0815");
const QString kCustomer = QStringLiteral("Müller & Söhne+Co");
const QByteArray kCustomerQuery = "M%C3%BCller%20%26%20S%C3%B6hne%2BCo";

InvoiceDraft summerDraft(TaxMode mode = TaxMode::standard) {
    const QDate day(2025, 7, 1);
    return InvoiceDraft(
        QStringLiteral("  ") + kCustomer + QStringLiteral(" "), day, day,
        {{QStringLiteral("Flansch"), QStringLiteral("Zeichnung 4711 · Material S235"), 10, 1250},
         {QStringLiteral("Welle"), QString(), 2, std::nullopt}},
        mode, {QStringLiteral("o1"), QStringLiteral("o2")});
}

// The outcome of a future: which kind of failure (or none) and its message.
struct Outcome {
    std::string kind;
    QString message;
};

template <typename T> Outcome outcomeOf(QFuture<T> future) {
    try {
        await(future);
        return {"none", {}};
    } catch (const AccountingUnclearException& e) {
        return {"unclear", e.message()};
    } catch (const AccountingException& e) {
        return {"accounting", e.message()};
    } catch (const AccountingAnswerException& e) {
        return {"answer", e.message()};
    }
}

// Checks that the request carries the service's headers in the order the exchange sends them.
void expectHeaders(const RecordedRequest& request, const QByteArray& authorization) {
    EXPECT_EQ(request.header("Authorization"), authorization);
    EXPECT_EQ(request.header("Accept"), QByteArrayLiteral("application/json"));
    const QList<QByteArray> names = request.headerNames();
    const qsizetype auth = names.indexOf("authorization");
    const qsizetype accept = names.indexOf("accept");
    EXPECT_LT(auth, accept);
    if (request.method == "POST") {
        EXPECT_EQ(request.header("Content-Type"), QByteArrayLiteral("application/json"));
        EXPECT_LT(accept, names.indexOf("content-type"));
    } else {
        EXPECT_FALSE(request.header("Content-Type").has_value());
        EXPECT_TRUE(request.body.isEmpty());
    }
}

class ConnectorTest : public ::testing::Test {
protected:
    std::shared_ptr<LexwareOfficeConnector>
    lexware(std::chrono::milliseconds limit = ApiConnector::exchangeLimit) {
        return std::make_shared<LexwareOfficeConnector>(http, QString::fromLatin1(kLexwareKey),
                                                        QUrl(lexwareServer.baseUrl()), limit);
    }
    std::shared_ptr<SevdeskConnector>
    sevdesk(std::chrono::milliseconds limit = ApiConnector::exchangeLimit) {
        return std::make_shared<SevdeskConnector>(http, QString::fromLatin1(kSevdeskKey),
                                                  QUrl(sevdeskServer.baseUrl()), limit);
    }

    std::shared_ptr<QNetworkAccessManager> http = std::make_shared<QNetworkAccessManager>();
    FakeLexwareOffice lexwareServer;
    FakeSevdesk sevdeskServer;
};

} // namespace

TEST_F(ConnectorTest, LexwareOfficeCreatesTheCustomerAndTheDraft) {
    const TransferResult result = await(lexware()->createDraft(summerDraft()));

    ASSERT_EQ(lexwareServer.requests.size(), 3);
    ASSERT_EQ(lexwareServer.contacts.size(), 1);
    ASSERT_EQ(lexwareServer.invoices.size(), 1);
    const std::string contactId = lexwareServer.contacts[0]["id"].get<std::string>();
    const auto& [search, contact, invoice] =
        std::tuple(lexwareServer.requests[0], lexwareServer.requests[1], lexwareServer.requests[2]);

    EXPECT_EQ(search.method, "GET");
    EXPECT_EQ(search.target, "/v1/contacts?name=" + kCustomerQuery + "&customer=true");
    expectHeaders(search, "Bearer " + kLexwareKey);

    EXPECT_EQ(contact.method, "POST");
    EXPECT_EQ(contact.target, "/v1/contacts");
    expectHeaders(contact, "Bearer " + kLexwareKey);
    EXPECT_EQ(contact.body, QByteArray(R"({"version":0,"roles":{"customer":{}},)"
                                       R"("company":{"name":"Müller & Söhne+Co"}})"));

    EXPECT_EQ(invoice.method, "POST");
    EXPECT_EQ(invoice.target, "/v1/invoices");
    expectHeaders(invoice, "Bearer " + kLexwareKey);
    EXPECT_EQ(
        invoice.body,
        QByteArray(R"({"voucherDate":"2025-07-01T00:00:00.000+02:00",)"
                   R"("address":{"contactId":")") +
            QByteArray::fromStdString(contactId) +
            QByteArray(R"("},"lineItems":[{"type":"custom","name":"Flansch",)"
                       R"("description":"Zeichnung 4711 · Material S235","quantity":10,)"
                       R"("unitName":"Stück","unitPrice":{"currency":"EUR","netAmount":12.5,)"
                       R"("taxRatePercentage":19}},{"type":"custom","name":"Welle",)"
                       R"("quantity":2,"unitName":"Stück","unitPrice":{"currency":"EUR",)"
                       R"("netAmount":0.0,"taxRatePercentage":19}}],)"
                       R"("totalPrice":{"currency":"EUR"},"taxConditions":{"taxType":"net"},)"
                       R"("shippingConditions":{"shippingType":"delivery",)"
                       R"("shippingDate":"2025-07-01T00:00:00.000+02:00"},"title":"Rechnung",)"
                       R"("remark":"Bitte Preise ergänzen – nicht alle Positionen hatten )"
                       R"(einen Preis."})"));

    EXPECT_EQ(result.id,
              QString::fromStdString(lexwareServer.invoices[0]["id"].get<std::string>()));
    EXPECT_TRUE(result.contactCreated);

    // The next hand-over for the customer finds the contact it created.
    const TransferResult again = await(lexware()->createDraft(summerDraft()));
    EXPECT_FALSE(again.contactCreated);
    EXPECT_EQ(lexwareServer.contacts.size(), 1);
    EXPECT_EQ(lexwareServer.requests.size(), 5);
    EXPECT_EQ(lexwareServer.invoices[1]["address"]["contactId"], contactId);
}

TEST_F(ConnectorTest, LexwareOfficeMatchesCompanyOrPersonIgnoringCase) {
    lexwareServer.addPerson(QStringLiteral("p-max"), QStringLiteral("Max"), std::nullopt);
    lexwareServer.addCompany(QStringLiteral("c-mueller"), QStringLiteral(" MÜLLER GmbH "));
    lexwareServer.addPerson(QStringLiteral("p-erika"), QStringLiteral("Erika"),
                            QStringLiteral("Muster"));
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("max"), QStringLiteral("p-max")},
        {QStringLiteral("Müller gmbh"), QStringLiteral("c-mueller")},
        {QStringLiteral("erika muster"), QStringLiteral("p-erika")},
    };
    for (const auto& [name, id] : cases) {
        const ServiceContact found = await(lexware()->contactFor(name));
        EXPECT_EQ(found, (ServiceContact{id, false})) << name.toStdString();
    }
    EXPECT_EQ(lexwareServer.contacts.size(), 3);

    // A name of two letters is never searched (the service refuses short searches).
    lexwareServer.requests.clear();
    const ServiceContact created = await(lexware()->contactFor(QStringLiteral(" AB ")));
    EXPECT_TRUE(created.created);
    ASSERT_EQ(lexwareServer.requests.size(), 1);
    EXPECT_EQ(lexwareServer.requests[0].method, "POST");
    EXPECT_EQ(lexwareServer.requests[0].body,
              QByteArray(R"({"version":0,"roles":{"customer":{}},"company":{"name":"AB"}})"));
}

TEST_F(ConnectorTest, SevdeskCreatesTheCustomerAndTheDraft) {
    const TransferResult result = await(sevdesk()->createDraft(summerDraft()));

    ASSERT_EQ(sevdeskServer.requests.size(), 4);
    const auto& requests = sevdeskServer.requests;
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/v1/Contact?name=" + kCustomerQuery + "&depth=1");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/api/v1/Contact");
    EXPECT_EQ(
        requests[1].body,
        QByteArray(R"({"name":"Müller & Söhne+Co","category":{"id":3,"objectName":"Category"}})"));
    EXPECT_EQ(requests[2].method, "GET");
    EXPECT_EQ(requests[2].target, "/api/v1/SevUser");
    EXPECT_EQ(requests[3].method, "POST");
    EXPECT_EQ(requests[3].target, "/api/v1/Invoice/Factory/saveInvoice");
    for (const RecordedRequest& request : requests)
        expectHeaders(request, kSevdeskKey);
    EXPECT_EQ(
        requests[3].body,
        QByteArray(
            R"({"invoice":{"id":null,"objectName":"Invoice","mapAll":true,)"
            R"("contact":{"id":"5001","objectName":"Contact"},)"
            R"("contactPerson":{"id":"77101","objectName":"SevUser"},)"
            R"("invoiceDate":"01.07.2025","deliveryDate":"01.07.2025","header":"Rechnung",)"
            R"("status":100,"invoiceType":"RE","currency":"EUR","discount":0,"showNet":true,)"
            R"("smallSettlement":false,"taxRule":{"id":"1","objectName":"TaxRule"},"taxRate":19,)"
            R"("taxText":"Umsatzsteuer 19 %","addressCountry":{"id":1,"objectName":"StaticCountry"},)"
            R"("footText":"Bitte Preise ergänzen – nicht alle Positionen hatten einen Preis."},)"
            R"("invoicePosSave":[{"id":null,"objectName":"InvoicePos","mapAll":true,"quantity":10,)"
            R"("price":12.5,"name":"Flansch","text":"Zeichnung 4711 · Material S235",)"
            R"("unity":{"id":1,"objectName":"Unity"},"taxRate":19},)"
            R"({"id":null,"objectName":"InvoicePos","mapAll":true,"quantity":2,"price":0.0,)"
            R"("name":"Welle","unity":{"id":1,"objectName":"Unity"},"taxRate":19}],)"
            R"("invoicePosDelete":null,"discountSave":null,"discountDelete":null,)"
            R"("takeDefaultAddress":true})"));
    EXPECT_EQ(result, (TransferResult{QStringLiteral("9001"), true}));
    EXPECT_EQ(sevdeskServer.invoices.size(), 1);
}

TEST_F(ConnectorTest, SevdeskFindsContactsAndUsers) {
    sevdeskServer.contacts.append(
        Json{{"id", 42}, {"objectName", "Contact"}, {"name", "  MÜLLER & söhne+co"}});
    const TransferResult result = await(sevdesk()->createDraft(summerDraft()));
    EXPECT_FALSE(result.contactCreated);
    EXPECT_EQ(sevdeskServer.invoices[0]["invoice"]["contact"]["id"], "42");

    // A search answer without "objects" counts as no match.
    sevdeskServer.searchWithoutObjects = true;
    EXPECT_TRUE(await(sevdesk()->contactFor(QStringLiteral("Neu AG"))).created);

    sevdeskServer.users = Json::array();
    const Outcome noUser = outcomeOf(sevdesk()->contactPerson());
    EXPECT_EQ(noUser.kind, "accounting");
    EXPECT_EQ(noUser.message, QStringLiteral("In sevdesk wurde kein Benutzer gefunden."));
}

TEST_F(ConnectorTest, BodiesWithoutVatAndOnWinterDays) {
    const QDate winter(2025, 1, 15);
    const InvoiceDraft draft(QStringLiteral("K"), winter, winter,
                             {{QStringLiteral("Teil"), QString(), 3, 1200}}, TaxMode::smallBusiness,
                             {QStringLiteral("o")});
    EXPECT_EQ(lexwareInvoiceJson(draft, QStringLiteral("c")).dump(),
              R"({"voucherDate":"2025-01-15T00:00:00.000+01:00","address":{"contactId":"c"},)"
              R"("lineItems":[{"type":"custom","name":"Teil","quantity":3,"unitName":"Stück",)"
              R"("unitPrice":{"currency":"EUR","netAmount":12.0,"taxRatePercentage":0}}],)"
              R"("totalPrice":{"currency":"EUR"},"taxConditions":{"taxType":"vatfree"},)"
              R"("shippingConditions":{"shippingType":"delivery",)"
              R"("shippingDate":"2025-01-15T00:00:00.000+01:00"},"title":"Rechnung"})");
    const Json sevdesk = sevdeskInvoiceJson(draft, QStringLiteral("5"), QStringLiteral("7"));
    EXPECT_EQ(sevdesk["invoice"]["smallSettlement"], true);
    EXPECT_EQ(sevdesk["invoice"]["taxRule"].dump(), R"({"id":"11","objectName":"TaxRule"})");
    EXPECT_EQ(sevdesk["invoice"]["taxRate"].dump(), "0");
    EXPECT_EQ(sevdesk["invoice"]["taxText"], "Steuer nicht erhoben nach § 19 UStG");
    EXPECT_FALSE(sevdesk["invoice"].contains("footText"));
    EXPECT_EQ(sevdesk["invoicePosSave"][0]["price"].dump(), "12.0");

    EXPECT_EQ(lexwareDate(QDate(2025, 3, 30)), QStringLiteral("2025-03-30T00:00:00.000+01:00"));
    EXPECT_EQ(lexwareDate(QDate(2025, 3, 31)), QStringLiteral("2025-03-31T00:00:00.000+02:00"));
    EXPECT_EQ(sevdeskDate(QDate(2025, 6, 30)), QStringLiteral("30.06.2025"));
    EXPECT_EQ(sevdeskDate(QDate(987, 1, 2)), QStringLiteral("02.01.987"));
}

TEST_F(ConnectorTest, FailuresOfRequestsNameTheService) {
    using namespace std::chrono_literals;
    const QString lx = QStringLiteral("Lexware Office");
    const QString unclearLx =
        QStringLiteral("Unklar, ob der Rechnungsentwurf in Lexware Office angelegt wurde – die "
                       "Antwort kam nicht vollständig an. Bitte in Lexware Office nachsehen, ob "
                       "dort ein Entwurf für „Müller & Söhne+Co“ vom 01.07.2025 liegt, bevor "
                       "die Aufträge noch einmal übergeben werden.");
    const QString unclearSd = QString(unclearLx).replace(lx, QStringLiteral("sevdesk"));
    struct Case {
        bool useSevdesk;
        Fault fault;
        bool draft; // createDraft, else testConnection
        std::string kind;
        QString message;
    };
    const std::vector<Case> cases = {
        {false,
         {Fault::status, 401, "{}", 0, "profile"},
         false,
         "accounting",
         QStringLiteral("Der API-Schlüssel wurde von Lexware Office abgelehnt. Bitte in den "
                        "Einstellungen prüfen.")},
        {false,
         {Fault::status, 402, {}, 0, "profile"},
         false,
         "accounting",
         QStringLiteral("Lexware Office erlaubt den Zugriff nicht – eventuell enthält der Tarif "
                        "keine Schnittstelle.")},
        {true,
         {Fault::status, 403, {}, 0, "SevUser"},
         false,
         "accounting",
         QStringLiteral("sevdesk erlaubt den Zugriff nicht – eventuell enthält der Tarif keine "
                        "Schnittstelle.")},
        {false,
         {Fault::status, 404, R"({"message":"gibt es nicht"})", 0, "invoices"},
         true,
         "accounting",
         QStringLiteral(R"(Lexware Office hat den Entwurf abgelehnt (Fehler 404): )"
                        R"({"message":"gibt es nicht"})")},
        {true,
         {Fault::status, 429, {}, 0, "Contact"},
         true,
         "accounting",
         QStringLiteral("sevdesk meldet zu viele Anfragen. Bitte kurz warten.")},
        {false,
         {Fault::status, 500, "Fehlerseite", 0, "invoices"},
         true,
         "accounting",
         QStringLiteral("Lexware Office hat gerade ein Problem (Fehler 500). Bitte später noch "
                        "einmal versuchen.")},
        {true,
         {Fault::status, 503, {}, 0, "SevUser"},
         false,
         "accounting",
         QStringLiteral("sevdesk hat gerade ein Problem (Fehler 503). Bitte später noch einmal "
                        "versuchen.")},
        {false,
         {Fault::slow, 0, {}, 2000, "profile"},
         false,
         "accounting",
         QStringLiteral("Lexware Office antwortet nicht. Bitte später noch einmal versuchen.")},
        // The client sends a GET again on a fresh connection: every attempt is dropped.
        {true,
         {Fault::drop, 0, {}, 0, "Contact", 5},
         true,
         "accounting",
         QStringLiteral("sevdesk ist nicht erreichbar. Besteht eine Internetverbindung?")},
        {false,
         {Fault::brokenBody, 0, {}, 0, "contacts"},
         true,
         "answer",
         QStringLiteral("Die Antwort von Lexware Office hat nicht die erwartete Form. Bitte später "
                        "noch einmal versuchen.")},
        {true,
         {Fault::hugeBody, 0, {}, 0, "SevUser"},
         false,
         "answer",
         QStringLiteral("Die Antwort von sevdesk ist zu groß. Bitte später noch einmal "
                        "versuchen.")},
        // The draft request may have reached the service: the outcome is unclear.
        {false, {Fault::slow, 0, {}, 2000, "invoices"}, true, "unclear", unclearLx},
        {false, {Fault::drop, 0, {}, 0, "invoices"}, true, "unclear", unclearLx},
        {false, {Fault::brokenBody, 0, {}, 0, "invoices"}, true, "unclear", unclearLx},
        {true, {Fault::slow, 0, {}, 2000, "saveInvoice"}, true, "unclear", unclearSd},
        {true, {Fault::hugeBody, 0, {}, 0, "saveInvoice"}, true, "unclear", unclearSd},
        {true, {Fault::drop, 0, {}, 0, "saveInvoice"}, true, "unclear", unclearSd},
        // A redirect is not followed: the key must not travel to another address.
        {false,
         {Fault::redirect, 0, {}, 0, "profile"},
         false,
         "accounting",
         QStringLiteral("Lexware Office hat den Entwurf abgelehnt (Fehler 302): ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.useSevdesk ? "sevdesk " : "lexware ") +
                     c.fault.pathSuffix.toStdString() + " " + std::to_string(c.fault.kind) + "/" +
                     std::to_string(c.fault.statusCode));
        FakeAccountingServer& server =
            c.useSevdesk ? static_cast<FakeAccountingServer&>(sevdeskServer) : lexwareServer;
        server.requests.clear();
        server.clearFaults();
        server.failNext(c.fault);
        const std::shared_ptr<ApiConnector> connector =
            c.useSevdesk ? std::shared_ptr<ApiConnector>(sevdesk(300ms)) : lexware(300ms);
        const Outcome outcome = c.draft ? outcomeOf(connector->createDraft(summerDraft()))
                                        : outcomeOf(connector->testConnection());
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.message, c.message);
        // Nothing that creates is sent twice, and nothing reaches the address of a redirect.
        QList<QByteArray> targets;
        for (const RecordedRequest& request : server.requests) {
            if (request.method != "GET")
                targets.append(request.method + ' ' + request.target);
        }
        EXPECT_EQ(QSet<QByteArray>(targets.begin(), targets.end()).size(), targets.size())
            << targets.join(", ").toStdString();
        for (const RecordedRequest& request : server.requests)
            EXPECT_NE(request.target, "/umgezogen");
    }
}

TEST_F(ConnectorTest, UnreachableServiceAndEmptyAnswers) {
    // Nothing listens on the port any more.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    const auto connector = std::make_shared<LexwareOfficeConnector>(
        http, QStringLiteral("k"), QUrl(QStringLiteral("http://127.0.0.1:%1/v1/").arg(port)));
    const Outcome refused = outcomeOf(connector->createDraft(summerDraft()));
    EXPECT_EQ(refused.kind, "accounting");
    EXPECT_EQ(
        refused.message,
        QStringLiteral("Lexware Office ist nicht erreichbar. Besteht eine Internetverbindung?"));

    // A successful answer without a body passes the key test.
    sevdeskServer.failNext({Fault::emptyOk, 0, {}, 0, "SevUser"});
    EXPECT_EQ(outcomeOf(sevdesk()->testConnection()).kind, "none");
    EXPECT_EQ(outcomeOf(lexware()->testConnection()).kind, "none");

    // Answers of the wrong form are refused without a crash.
    lexwareServer.failNext({Fault::status, 200, R"({"content":{"id":"x"}})", 0, "contacts"});
    EXPECT_EQ(outcomeOf(lexware()->contactFor(QStringLiteral("Kunde"))).kind, "answer");
    lexwareServer.failNext({Fault::status, 200, R"({"id":17})", 0, "contacts"});
    EXPECT_EQ(outcomeOf(lexware()->contactFor(QStringLiteral("AB"))).kind, "answer");
    sevdeskServer.failNext({Fault::status, 200, R"({"objects":[{"id":1.5}]})", 0, "SevUser"});
    EXPECT_EQ(outcomeOf(sevdesk()->contactPerson()).kind, "answer");
    sevdeskServer.failNext({Fault::status, 201, R"([1,2])", 0, "saveInvoice"});
    const Outcome listAnswer = outcomeOf(sevdesk()->createDraft(summerDraft()));
    EXPECT_EQ(listAnswer.kind, "none"); // created; the service gave no id in the expected place
    const QByteArray deep = QByteArray(1000, '[') + QByteArray(1000, ']');
    sevdeskServer.failNext({Fault::status, 200, deep, 0, "SevUser"});
    EXPECT_EQ(outcomeOf(sevdesk()->testConnection()).kind, "answer");
}

TEST_F(ConnectorTest, ClosingTheClientEndsOpenRequests) {
    using namespace std::chrono_literals;
    auto scope = std::make_unique<Scope>();
    const auto client = scope->read(httpClientProvider);
    const auto connector = std::make_shared<LexwareOfficeConnector>(
        client, QString::fromLatin1(kLexwareKey), QUrl(lexwareServer.baseUrl()));
    lexwareServer.failNext({Fault::slow, 0, {}, 5000, "profile"});
    QFuture<void> test = connector->testConnection();
    ASSERT_TRUE(waitUntil([&] { return lexwareServer.requests.size() == 1; }));
    scope.reset();
    EXPECT_EQ(outcomeOf(test).kind, "accounting");
}

TEST(ConnectorSettingsTest, BaseAddresses) {
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {QStringLiteral("https://api.lexware.io/v1"), QStringLiteral("https://api.lexware.io/v1/")},
        {QStringLiteral(" https://my.sevdesk.de/api/v1/ "),
         QStringLiteral("https://my.sevdesk.de/api/v1/")},
        {QStringLiteral("http://127.0.0.1:8080/v1/"), QStringLiteral("http://127.0.0.1:8080/v1/")},
        {QStringLiteral("http://localhost/v1/"), QStringLiteral("http://localhost/v1/")},
        {QStringLiteral("http://[::1]:9/v1/"), QStringLiteral("http://[::1]:9/v1/")},
        {QStringLiteral("http://api.lexware.io/v1/"), std::nullopt},
        {QStringLiteral("http://127.0.0.1.example.com/v1/"), std::nullopt},
        {QStringLiteral("ftp://api.lexware.io/v1/"), std::nullopt},
        {QStringLiteral("https://nutzer:geheim@api.lexware.io/v1/"), std::nullopt},
        {QStringLiteral("https://api.lexware.io/v1/?a=b"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& [address, expected] : cases) {
        try {
            const QUrl url = checkedBaseUrl(address, AccountingTarget::lexwareOffice);
            EXPECT_EQ(url.toString(), expected.value_or(QStringLiteral("(abgelehnt)")))
                << address.toStdString();
        } catch (const AccountingException& e) {
            EXPECT_FALSE(expected.has_value()) << address.toStdString();
            EXPECT_EQ(e.message(),
                      QStringLiteral("Die Adresse der Schnittstelle von Lexware Office "
                                     "ist ungültig: erlaubt ist nur eine https-Adresse."));
        }
    }
}

TEST(ConnectorSettingsTest, ReasonsAreCutAndNeverCarryTheKey) {
    EXPECT_EQ(answerReason(QByteArray(300, 'x')), QString(300, u'x'));
    EXPECT_EQ(answerReason(QByteArray(301, 'x')), QString(300, u'x') + QStringLiteral(" …"));
    EXPECT_EQ(answerReason(QByteArray(299, 'x') + "ü"), QString(299, u'x') + u'ü');
    EXPECT_EQ(answerReason("a\xff"
                           "b"),
              QStringLiteral("a\uFFFDb"));
    EXPECT_EQ(
        answerReason("Authorization: Bearer geheim-123 abgelehnt", QStringLiteral("geheim-123")),
        QStringLiteral("Authorization: Bearer … abgelehnt"));
}

TEST(ConnectorSettingsTest, MakeConnectorChecksKeyTargetAndAddress) {
    InMemorySecretStore secrets;
    auto http = std::make_shared<QNetworkAccessManager>();
    const ConnectorSettings settings;
    auto failure = [&](AccountingTarget target, const ConnectorSettings& s) -> QString {
        try {
            makeConnector(target, secrets, http, s);
            return QStringLiteral("(kein Fehler)");
        } catch (const AccountingException& e) {
            return e.message();
        }
    };
    EXPECT_EQ(accountingTokenName(AccountingTarget::lexwareDesktop),
              QStringLiteral("accounting-lexwareDesktop-token"));

    // The missing key comes first, also for a target without web API.
    EXPECT_EQ(failure(AccountingTarget::other, settings),
              QStringLiteral("Für Anderes Programm ist noch kein API-Schlüssel hinterlegt "
                             "(Einstellungen › Rechnungsprogramm)."));
    secrets.values.insert(QStringLiteral("accounting-other-token"), "x");
    EXPECT_EQ(failure(AccountingTarget::other, settings),
              QStringLiteral("Anderes Programm wird über Datei oder Zwischenablage angebunden."));

    secrets.values.insert(QStringLiteral("accounting-lexwareOffice-token"), "ab\r\nX-Evil: 1");
    EXPECT_EQ(failure(AccountingTarget::lexwareOffice, settings),
              QStringLiteral("Der API-Schlüssel für Lexware Office enthält unzulässige Zeichen. "
                             "Bitte in den Einstellungen neu eintragen."));
    secrets.values.insert(QStringLiteral("accounting-lexwareOffice-token"), "lx-key");
    ConnectorSettings plain;
    plain.lexwareOfficeUrl = QStringLiteral("http://api.lexware.io/v1/");
    EXPECT_TRUE(failure(AccountingTarget::lexwareOffice, plain).startsWith("Die Adresse"));

    const auto lexware = makeConnector(AccountingTarget::lexwareOffice, secrets, http, settings);
    ASSERT_TRUE(std::dynamic_pointer_cast<LexwareOfficeConnector>(lexware));
    EXPECT_EQ(lexware->baseUrl(), QUrl(QStringLiteral("https://api.lexware.io/v1/")));
    secrets.values.insert(QStringLiteral("accounting-sevdesk-token"), "sd");
    const auto sevdesk = makeConnector(AccountingTarget::sevdesk, secrets, http, settings);
    ASSERT_TRUE(std::dynamic_pointer_cast<SevdeskConnector>(sevdesk));
    EXPECT_EQ(sevdesk->baseUrl(), QUrl(QStringLiteral("https://my.sevdesk.de/api/v1/")));

    secrets.failing = true;
    EXPECT_THROW(makeConnector(AccountingTarget::sevdesk, secrets, http, settings),
                 SecretStoreException);
}
