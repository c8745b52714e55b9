/*
 * Hands an invoice draft to the service in three dependent steps: find or create the contact, look
 * up the contact person, then save the invoice with both ids. Each step starts only when the one
 * before it has succeeded, so a failed lookup leaves no invoice behind, though a newly created
 * contact stays. The answers wrap their content in "objects", which objectsList and idOf unpack
 * and check for the lookups. The invoice answer is read leniently, because the draft is already
 * saved by then. The JSON and date helpers only build the request and send nothing.
 */
#include "features/accounting/data/sevdesk_connector.h"

#include "core/object_continuation.h"

namespace tervix {

namespace {

using Json = nlohmann::ordered_json;

// Goes into the foot text when at least one position has no price and is therefore sent with a
// price of 0.
const char* const kMissingPricesText =
    "Bitte Preise ergänzen – nicht alle Positionen hatten einen Preis.";

std::string utf8(const QString& text) {
    return text.toStdString();
}

// Applied to the wanted name and to each found one, so that outer spaces and case do not lead to a
// second contact.
QString folded(const QString& text) {
    return text.trimmed().toLower();
}

// The id is taken as JSON so that its type is kept: the contact category goes out as the number 3,
// the tax rule as the text "11" or "1".
Json reference(const Json& id, const char* objectName) {
    Json object;
    object["id"] = id;
    object["objectName"] = objectName;
    return object;
}

} // namespace

SevdeskConnector::SevdeskConnector(std::shared_ptr<QNetworkAccessManager> http, QString key,
                                   QUrl base, std::chrono::milliseconds limit)
    : ApiConnector(AccountingTarget::sevdesk, std::move(http), std::move(key), std::move(base),
                   limit) {}

QByteArray SevdeskConnector::authorization() const {
    return key().toUtf8();
}

// Asks for the same resource as contactPerson but ignores the content, so an account with an empty
// user list passes this test and fails only when a draft is created.
QFuture<void> SevdeskConnector::testConnection() {
    return onUi(getJson(QStringLiteral("SevUser"))).then(context(), [](std::optional<Json>) {});
}

namespace {

// The "objects" list of an answer; absent counts as empty.
template <typename Self> Json objectsList(const Self& self, const std::optional<Json>& answer) {
    if (!answer)
        return Json::array();
    // A wrong form throws instead of counting as empty; otherwise contactFor would take an
    // unreadable answer for "no such contact" and create one.
    if (!answer->is_object())
        throw self->unexpectedAnswer();
    const auto it = answer->find("objects");
    if (it == answer->end())
        return Json::array();
    if (!it->is_array())
        throw self->unexpectedAnswer();
    return *it;
}

// Returns an id or throws: a value that is not an object, has no "id" or has one that jsonIdText
// cannot turn into text ends the chain, so no request is built with an empty reference.
template <typename Self> QString idOf(const Self& self, const Json& element) {
    if (element.is_object()) {
        if (const auto it = element.find("id"); it != element.end()) {
            if (const std::optional<QString> id = jsonIdText(*it))
                return *id;
        }
    }
    throw self->unexpectedAnswer();
}

} // namespace

QFuture<QString> SevdeskConnector::contactPerson() {
    auto self = this->self<SevdeskConnector>();
    return onUi(getJson(QStringLiteral("SevUser")))
        .then(context(), [self](std::optional<Json> answer) {
            const Json users = objectsList(self, answer);
            // An empty list is a well-formed answer, so it gets its own message for the user
            // rather than the one for an unexpected answer.
            if (users.empty())
                throw AccountingException(
                    QStringLiteral("In sevdesk wurde kein Benutzer gefunden."));
            return idOf(self, users.front());
        });
}

// Unlike the other connector, this one searches for names of any length before it creates a
// contact.
QFuture<ServiceContact> SevdeskConnector::contactFor(const QString& customer) {
    auto self = this->self<SevdeskConnector>();
    const QString name = customer.trimmed();
    return onUi(
               getJson(QStringLiteral("Contact"), {{QStringLiteral("name"), name},
                                                   {QStringLiteral("depth"), QStringLiteral("1")}}))
        .then(context(),
              [self, name](std::optional<Json> answer) -> QFuture<ServiceContact> {
                  const QString wanted = folded(name);
                  // The name sent with the request only narrows the list; the comparison here
                  // decides. The first equal name wins, and if that contact has no usable id the
                  // call fails instead of creating another.
                  for (const Json& element : objectsList(self, answer)) {
                      if (!element.is_object())
                          throw self->unexpectedAnswer();
                      // A contact without a text name is passed over, whereas an element that is
                      // not an object makes the whole answer unexpected.
                      const auto it = element.find("name");
                      if (it != element.end() && it->is_string() &&
                          folded(QString::fromStdString(it->get<std::string>())) == wanted)
                          return QtFuture::makeReadyFuture(
                              ServiceContact{idOf(self, element), false});
                  }
                  // Reached only when the whole list held no equal name.
                  Json body;
                  body["name"] = utf8(name);
                  body["category"] = reference(3, "Category");
                  return onUi(self->postJson(QStringLiteral("Contact"), body))
                      .then(self->context(), [self](std::optional<Json> created) {
                          if (!created || !created->is_object())
                              throw self->unexpectedAnswer();
                          // After creation "objects" is expected to be the contact itself, not a
                          // list as in the search, so objectsList would reject it. If it is
                          // missing there is no id to go on with, and the call fails.
                          const auto it = created->find("objects");
                          if (it == created->end())
                              throw self->unexpectedAnswer();
                          return ServiceContact{idOf(self, *it), true};
                      });
              })
        .unwrap();
}

QFuture<TransferResult> SevdeskConnector::createDraft(const InvoiceDraft& draft) {
    auto self = this->self<SevdeskConnector>();
    return onUi(contactFor(draft.customer()))
        .then(context(),
              [self, draft](ServiceContact contact) {
                  // The contact person is asked for anew with each draft, after the contact and
                  // before the invoice. The inner unwrap() flattens this pair of requests, the
                  // outer one the whole chain.
                  return onUi(self->contactPerson())
                      .then(self->context(),
                            [self, draft, contact](QString person) {
                                // Passed to postJson for the case that the request went out but
                                // its outcome is unknown.
                                const QString unclear = self->unclearMessage(draft);
                                return onUi(self->postJson(
                                                QStringLiteral("Invoice/Factory/saveInvoice"),
                                                sevdeskInvoiceJson(draft, contact.id, person),
                                                unclear))
                                    .then(self->context(), [contact](std::optional<Json> answer) {
                                        // Nothing throws from here on: the invoice has been
                                        // accepted, and an error could lead the user to send it
                                        // again. {"objects": {"invoice": {"id": ...}}} yields the
                                        // id; any other form yields a result without one.
                                        std::optional<QString> id;
                                        if (answer && answer->is_object()) {
                                            const auto objects = answer->find("objects");
                                            if (objects != answer->end() && objects->is_object()) {
                                                const auto invoice = objects->find("invoice");
                                                if (invoice != objects->end() &&
                                                    invoice->is_object()) {
                                                    const auto it = invoice->find("id");
                                                    if (it != invoice->end())
                                                        id = jsonIdText(*it);
                                                }
                                            }
                                        }
                                        return TransferResult{id, contact.created};
                                    });
                            })
                      .unwrap();
              })
        .unwrap();
}

Json sevdeskInvoiceJson(const InvoiceDraft& draft, const QString& contactId,
                        const QString& contactPersonId) {
    // The tax fields below have to tell the same story, so they all derive from the tax mode.
    // Small business gives smallSettlement true, rule "11", rate 0 and the exemption text;
    // standard gives false, rule "1", rate 19 and "Umsatzsteuer 19 %".
    const bool small = draft.taxMode() == TaxMode::smallBusiness;
    const int percent = taxModePercent(draft.taxMode());
    Json invoice;
    // The draft has no id in the service yet; createDraft reads the assigned one from the answer.
    invoice["id"] = nullptr;
    invoice["objectName"] = "Invoice";
    invoice["mapAll"] = true;
    invoice["contact"] = reference(utf8(contactId), "Contact");
    invoice["contactPerson"] = reference(utf8(contactPersonId), "SevUser");
    invoice["invoiceDate"] = utf8(sevdeskDate(draft.invoiceDate()));
    invoice["deliveryDate"] = utf8(sevdeskDate(draft.deliveryDate()));
    invoice["header"] = "Rechnung";
    invoice["status"] = 100;
    invoice["invoiceType"] = "RE";
    invoice["currency"] = "EUR";
    invoice["discount"] = 0;
    invoice["showNet"] = true;
    invoice["smallSettlement"] = small;
    invoice["taxRule"] = reference(small ? "11" : "1", "TaxRule");
    invoice["taxRate"] = percent;
    invoice["taxText"] = small ? std::string("Steuer nicht erhoben nach § 19 UStG")
                               : "Umsatzsteuer " + std::to_string(percent) + " %";
    invoice["addressCountry"] = reference(1, "StaticCountry");
    // Without this text the shop would see a price of 0 with no hint that it was missing in the
    // order.
    if (draft.missingPrices())
        invoice["footText"] = kMissingPricesText;

    Json positions = Json::array();
    for (const InvoiceLine& line : draft.lines()) {
        Json position;
        position["id"] = nullptr;
        position["objectName"] = "InvoicePos";
        position["mapAll"] = true;
        position["quantity"] = line.quantity;
        // The price of one unit; the quantity is sent beside it and not multiplied in.
        position["price"] = euroAmount(line.unitPriceCents.value_or(0));
        position["name"] = utf8(line.name);
        // An order without drawing number and material has an empty description, and then the key
        // is left out.
        if (!line.description.isEmpty())
            position["text"] = utf8(line.description);
        position["unity"] = reference(1, "Unity");
        // Repeats the rate of the invoice head, since a draft has a single tax mode.
        position["taxRate"] = percent;
        positions.push_back(std::move(position));
    }

    Json body;
    body["invoice"] = std::move(invoice);
    body["invoicePosSave"] = std::move(positions);
    body["invoicePosDelete"] = nullptr;
    body["discountSave"] = nullptr;
    body["discountDelete"] = nullptr;
    body["takeDefaultAddress"] = true;
    return body;
}

// Day and month are padded to two digits, so 5 March 2025 becomes "05.03.2025". No time or offset
// is involved, unlike in lexwareDate.
QString sevdeskDate(const QDate& date) {
    return QStringLiteral("%1.%2.%3")
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.year());
}

} // namespace tervix
