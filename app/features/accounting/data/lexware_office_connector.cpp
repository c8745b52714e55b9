/*
 * Finds or creates the customer's contact through the service's web API, then posts the invoice
 * draft that refers to it. createDraft calls contactFor first, because lexwareInvoiceJson needs
 * the contact id for the address. The steps are chained futures whose continuations run in the
 * connector's context, and a failure in one step skips the later ones. Failures up to the contact
 * step mean that no invoice request went out; from the invoice post onwards, an unreadable outcome
 * is reported as unclear instead. The helpers turn the draft, its dates and its tax mode into JSON
 * without any request of their own.
 */
#include "features/accounting/data/lexware_office_connector.h"

#include "core/object_continuation.h"

#include <QDateTime>

namespace tervix {

namespace {

using Json = nlohmann::ordered_json;

// Sent as the remark when at least one line has no price, because such a line goes out with a
// price of 0.
const char* const kMissingPricesRemark =
    "Bitte Preise ergänzen – nicht alle Positionen hatten einen Preis.";

std::string utf8(const QString& text) {
    return text.toStdString();
}

// Both sides of a name comparison have to pass through here, so that " Meier GmbH" and "meier
// gmbh" count as the same customer.
QString folded(const QString& text) {
    return text.trimmed().toLower();
}

// A text member of an object, none when absent or not a text.
std::optional<QString> textMember(const Json& object, const char* name) {
    // Lets callers pass any JSON value, such as a "company" that is null, and get none for it.
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

LexwareOfficeConnector::LexwareOfficeConnector(std::shared_ptr<QNetworkAccessManager> http,
                                               QString key, QUrl base,
                                               std::chrono::milliseconds limit)
    : ApiConnector(AccountingTarget::lexwareOffice, std::move(http), std::move(key),
                   std::move(base), limit) {}

QByteArray LexwareOfficeConnector::authorization() const {
    return QByteArrayLiteral("Bearer ") + key().toUtf8();
}

QFuture<void> LexwareOfficeConnector::testConnection() {
    // The content of the answer is dropped: the test succeeds when the request does, and a failure
    // travels on in the returned future.
    return onUi(getJson(QStringLiteral("profile"))).then(context(), [](std::optional<Json>) {});
}

QFuture<ServiceContact> LexwareOfficeConnector::contactFor(const QString& customer) {
    auto self = this->self<LexwareOfficeConnector>();
    const QString name = customer.trimmed();
    // Shared by the two ways to a new contact: a name too short to search for, and a search
    // without a match.
    auto create = [self, name]() {
        Json body;
        body["version"] = 0;
        body["roles"] = Json{{"customer", Json::object()}};
        body["company"] = Json{{"name", utf8(name)}};
        return onUi(self->postJson(QStringLiteral("contacts"), body))
            .then(self->context(), [self](std::optional<Json> answer) {
                // Without an id the invoice could not refer to the new contact, so the chain stops
                // here, before an invoice is sent.
                const std::optional<QString> id = answer ? textMember(*answer, "id") : std::nullopt;
                if (!id)
                    throw self->unexpectedAnswer();
                // The flag tells createDraft, and through it the caller, that the contact is new.
                return ServiceContact{*id, true};
            });
    };
    // Counts code points, not UTF-16 units, so a character outside the basic plane counts once.
    // "AB" has 2 and goes straight to creation, which means that each call with such a name
    // creates a contact.
    if (name.toUcs4().size() < 3)
        return create();

    return onUi(getJson(QStringLiteral("contacts"),
                        {{QStringLiteral("name"), name},
                         {QStringLiteral("customer"), QStringLiteral("true")}}))
        .then(context(),
              [self, name, create](std::optional<Json> answer) -> QFuture<ServiceContact> {
                  const QString wanted = folded(name);
                  Json content = Json::array();
                  // No answer, or an object without "content", counts as no hits and leads to
                  // creation. A "content" of another type throws instead, so that a misread answer
                  // does not lead to a duplicate contact.
                  if (answer) {
                      if (!answer->is_object())
                          throw self->unexpectedAnswer();
                      const auto it = answer->find("content");
                      if (it != answer->end()) {
                          if (!it->is_array())
                              throw self->unexpectedAnswer();
                          content = *it;
                      }
                  }
                  for (const Json& element : content) {
                      if (!element.is_object())
                          throw self->unexpectedAnswer();
                      // A contact can match by its company or by its person; the two names are
                      // gathered separately and either one is enough.
                      std::optional<QString> company;
                      if (const auto c = element.find("company"); c != element.end())
                          company = textMember(*c, "name");
                      std::optional<QString> person;
                      if (const auto p = element.find("person");
                          p != element.end() && p->is_object()) {
                          // Joining only the parts that exist avoids stray spaces: "Anna" and
                          // "Berg" give "Anna Berg", while a last name alone gives "Berg".
                          QStringList parts;
                          for (const char* field : {"firstName", "lastName"}) {
                              if (const auto part = textMember(*p, field))
                                  parts.append(*part);
                          }
                          person = parts.join(u' ');
                      }
                      // The whole name has to be equal, so a hit "Meier Bau" is passed over when
                      // "Meier" is wanted. The first match in the service's order wins.
                      if ((company && folded(*company) == wanted) ||
                          (person && folded(*person) == wanted)) {
                          // A match without an id fails rather than falling through to creation,
                          // since the customer does exist in the service.
                          const std::optional<QString> id = textMember(element, "id");
                          if (!id)
                              throw self->unexpectedAnswer();
                          return QtFuture::makeReadyFuture(ServiceContact{*id, false});
                      }
                  }
                  // This branch returns a pending future and the match above a finished one;
                  // unwrap() below flattens both into one ServiceContact future.
                  return create();
              })
        .unwrap();
}

QFuture<TransferResult> LexwareOfficeConnector::createDraft(const InvoiceDraft& draft) {
    auto self = this->self<LexwareOfficeConnector>();
    return onUi(contactFor(draft.customer()))
        .then(context(),
              [self, draft](ServiceContact contact) {
                  // Needed twice: postJson gets it along with the request, and the continuation
                  // throws it when the answer cannot be read.
                  const QString unclear = self->unclearMessage(draft);
                  return onUi(self->postJson(QStringLiteral("invoices"),
                                             lexwareInvoiceJson(draft, contact.id), unclear))
                      .then(self->context(), [contact, unclear](std::optional<Json> answer) {
                          // The draft exists once the service said yes; an answer
                          // of another form leaves open which one it is.
                          if (answer && !answer->is_object())
                              throw AccountingUnclearException(unclear);
                          std::optional<QString> id;
                          if (answer) {
                              // A missing id still counts as success, with no id in the result,
                              // but an id that is not a text is unclear: {} passes, {"id": 5}
                              // throws.
                              const auto it = answer->find("id");
                              if (it != answer->end() && !it->is_string())
                                  throw AccountingUnclearException(unclear);
                              id = textMember(*answer, "id");
                          }
                          return TransferResult{id, contact.created};
                      });
              })
        .unwrap();
}

Json lexwareInvoiceJson(const InvoiceDraft& draft, const QString& contactId) {
    // One rate for the whole invoice: it is repeated in every line and has to agree with the tax
    // type chosen below, which comes from the same tax mode.
    const int percent = taxModePercent(draft.taxMode());
    Json lines = Json::array();
    for (const InvoiceLine& line : draft.lines()) {
        Json item;
        item["type"] = "custom";
        item["name"] = utf8(line.name);
        // The key is left out when there is no description, rather than sent as an empty text.
        if (!line.description.isEmpty())
            item["description"] = utf8(line.description);
        item["quantity"] = line.quantity;
        item["unitName"] = "Stück";
        Json price;
        price["currency"] = "EUR";
        // This is the price of one unit, not the line total. A missing price becomes 0, and the
        // remark added below tells the shop to fill it in.
        price["netAmount"] = euroAmount(line.unitPriceCents.value_or(0));
        price["taxRatePercentage"] = percent;
        item["unitPrice"] = price;
        lines.push_back(std::move(item));
    }
    Json body;
    body["voucherDate"] = utf8(lexwareDate(draft.invoiceDate()));
    body["address"] = Json{{"contactId", utf8(contactId)}};
    body["lineItems"] = std::move(lines);
    body["totalPrice"] = Json{{"currency", "EUR"}};
    // Small business pairs "vatfree" with a rate of 0, standard pairs "net" with 19.
    body["taxConditions"] =
        Json{{"taxType", draft.taxMode() == TaxMode::smallBusiness ? "vatfree" : "net"}};
    Json shipping;
    shipping["shippingType"] = "delivery";
    shipping["shippingDate"] = utf8(lexwareDate(draft.deliveryDate()));
    body["shippingConditions"] = std::move(shipping);
    body["title"] = "Rechnung";
    if (draft.missingPrices())
        body["remark"] = kMissingPricesRemark;
    return body;
}

QString lexwareDate(const QDate& date) {
    // The offset is taken for this very date, not for today, so summer and winter dates can
    // differ: in Berlin, July gives +02:00 and January +01:00.
    const QDateTime midnight(date, QTime(0, 0), Qt::LocalTime);
    const int offset = midnight.offsetFromUtc();
    // The sign is written separately, so hours and minutes have to come from the absolute value.
    // An offset of -12600 seconds gives 210 minutes, thus 3 and 30, written as "-03:30".
    const int minutes = std::abs(offset) / 60;
    return QStringLiteral("%1-%2-%3T00:00:00.000%4%5:%6")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(offset < 0 ? QStringLiteral("-") : QStringLiteral("+"))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace tervix
