#include "ofd/xbrl_invoice.h"

#include <QString>
#include <array>
#include <vector>

#include "base/invoice_types.h"
#include "ofd/invoice_values.h"

namespace xh::ofd {
namespace {

// Bounds on what one instance may hold: a real one has a few dozen facts.
constexpr std::size_t kMaxFacts = 20'000;
constexpr std::size_t kMaxDepth = 64;

// A leaf element of the instance: its local name and trimmed text, in
// document order.
struct Fact {
    QString name;
    std::string value;
};

enum class Taxonomy { Unknown, Invoice, Railway, Air };

struct Instance {
    Taxonomy taxonomy = Taxonomy::Unknown;
    std::vector<Fact> facts;
};

// The taxonomy a namespace URI names: its path holds the module's short
// name (".../taxonomy/2021-11-30/rai").
Taxonomy taxonomyOf(QStringView uri) {
    static const QString mof = QStringLiteral("http://xbrl.mof.gov.cn/taxonomy/");
    if (!uri.startsWith(mof)) return Taxonomy::Unknown;
    for (QStringView segment : uri.mid(mof.size()).split(u'/')) {
        if (segment == u"rai") return Taxonomy::Railway;
        if (segment == u"atr") return Taxonomy::Air;
        if (segment == u"inv" || segment == u"einv") return Taxonomy::Invoice;
    }
    return Taxonomy::Unknown;
}

// Reads the leaves of an XBRL instance; nothing when the root is not <xbrl>.
std::optional<Instance> readInstance(std::string_view xml) {
    struct Open {
        QString name;
        QString text;
        bool hasChild = false;
    };
    std::optional<Instance> instance;
    std::vector<Open> stack;
    walkInvoiceXml(xml, [&](QXmlStreamReader& reader) {
        if (reader.isStartElement()) {
            if (!instance) {
                if (xmlLocalName(reader) != u"xbrl") return false;
                instance.emplace();
                // Without namespace processing the declarations come as
                // attributes; either way they are looked at.
                for (const auto& attribute : reader.attributes()) {
                    Taxonomy t = taxonomyOf(attribute.value());
                    if (t != Taxonomy::Unknown && instance->taxonomy == Taxonomy::Unknown) instance->taxonomy = t;
                }
                for (const auto& declaration : reader.namespaceDeclarations()) {
                    Taxonomy t = taxonomyOf(declaration.namespaceUri());
                    if (t != Taxonomy::Unknown && instance->taxonomy == Taxonomy::Unknown) instance->taxonomy = t;
                }
            }
            if (stack.size() >= kMaxDepth) return false;
            if (!stack.empty()) stack.back().hasChild = true;
            stack.push_back(Open{xmlLocalName(reader).toString(), {}, false});
        } else if (reader.isCharacters() && !stack.empty()) {
            QString& text = stack.back().text;
            if (std::size_t(text.size()) <= kMaxFieldValueBytes) text += reader.text();
        } else if (reader.isEndElement() && !stack.empty()) {
            Open closed = std::move(stack.back());
            stack.pop_back();
            std::string value = closed.text.trimmed().toStdString();
            if (!closed.hasChild && !value.empty() && value.size() <= kMaxFieldValueBytes) {
                instance->facts.push_back(Fact{std::move(closed.name), std::move(value)});
                if (instance->facts.size() >= kMaxFacts) return false;
            }
        }
        return true;
    });
    return instance;
}

enum class Form { Number, Code, Date, Amount, Text };

enum Field {
    kNumber,
    kCode,
    kIssueDate,
    kTotal,
    kExclTax,
    kTax,
    kCheckCode,
    kTitle,
    kPassenger,
    kTrip,
    kTravelDate,
    kDeparture,
    kArrival,
    kBusiness,
    kFieldCount
};

struct Rule {
    Field field;
    Form form;
    std::array<const char16_t*, 4> names;  // candidates, most likely first
    bool last = false;                     // the last fact counts (an itinerary's final destination)
};

// The names of the e-voucher taxonomies' concepts (the element names as the
// platforms' instances write them), with a few near variants some issuers use.
constexpr Rule kRailway[] = {
    {kNumber, Form::Number, {u"ElectronicInvoiceRailwayETicketNumber", u"NumberOfInvoice", u"InvoiceNumber"}},
    {kIssueDate, Form::Date, {u"DateOfIssue", u"IssueDate"}},
    // 票价: what the passenger paid, tax included.
    {kTotal, Form::Amount, {u"Fare", u"TotalAmount", u"TaxIncludedAmountInFigures"}},
    {kExclTax, Form::Amount, {u"TotalAmountExcludingTax"}},
    {kTax, Form::Amount, {u"TaxAmount", u"TotalTaxAmount"}},
    {kPassenger, Form::Text, {u"Name", u"PassengerName"}},
    {kTrip, Form::Text, {u"TrainNumber"}},
    {kTravelDate, Form::Date, {u"TravelDate"}},
    {kDeparture, Form::Text, {u"DepartureStation"}},
    {kArrival, Form::Text, {u"DestinationStation"}, true},
    {kBusiness, Form::Text, {u"TypeOfBusiness"}},
};

constexpr Rule kAir[] = {
    {kNumber, Form::Number, {u"ElectronicInvoiceAirTransportReceiptNumber", u"NumberOfInvoice", u"InvoiceNumber"}},
    {kIssueDate, Form::Date, {u"IssueDate", u"DateOfIssue"}},
    // 合计: fare, fuel surcharge, development fund and other taxes together.
    {kTotal, Form::Amount, {u"TotalAmount", u"TaxIncludedAmountInFigures"}},
    {kTax, Form::Amount, {u"VatTaxAmount", u"TaxAmount"}},
    {kPassenger, Form::Text, {u"PassengerName", u"Name"}},
    // The legs come as tuples: the first leg's flight and date, the last
    // leg's destination.
    {kTrip, Form::Text, {u"Flight", u"FlightNumber"}},
    {kTravelDate, Form::Date, {u"CarrierDate", u"TravelDate"}},
    {kDeparture, Form::Text, {u"DepartureStation"}},
    {kArrival, Form::Text, {u"DestinationStation"}, true},
    {kBusiness, Form::Text, {u"IssuingStatus"}},
};

// inv (invoices with a code) and einv (数电 invoices) name the same things
// differently; both lists are tried.
constexpr Rule kInvoice[] = {
    {kNumber, Form::Number, {u"NumberOfInvoice", u"InvoiceNumber"}},
    {kCode, Form::Code, {u"CodeOfInvoice", u"InvoiceCode"}},
    {kIssueDate, Form::Date, {u"DateOfIssue", u"IssueDate", u"RequestTime"}},
    {kTotal, Form::Amount, {u"TaxIncludedAmountInFigures", u"TotalTax-includedAmount"}},
    {kExclTax, Form::Amount, {u"TotalAmountExcludingTax", u"TotalAmWithoutTax"}},
    {kTax, Form::Amount, {u"TotalTaxAmount", u"TotalTaxAm"}},
    {kCheckCode, Form::Text, {u"IdentifyingCode"}},
    {kTitle, Form::Text, {u"TypeOfInvoice", u"TypeOfVoucher"}},
};

// The value in the field's form, or empty when the fact does not hold one.
std::string inForm(Form form, const std::string& value) {
    switch (form) {
        case Form::Number:
            return allDigits(value) && value.size() >= 8 && value.size() <= 20 ? value : std::string();
        case Form::Code:
            return allDigits(value) && (value.size() == 10 || value.size() == 12) ? value : std::string();
        case Form::Date: return normaliseInvoiceDate(value);
        case Form::Amount: return normaliseInvoiceAmount(value);
        case Form::Text: return value;
    }
    return {};
}

template <std::size_t N>
std::array<std::string, kFieldCount> valuesFor(const Rule (&rules)[N], const std::vector<Fact>& facts) {
    std::array<std::string, kFieldCount> values;
    for (const Rule& rule : rules) {
        // Names in the order of preference; within a name the first fact
        // (or the last, for a destination) whose value has the form.
        for (const char16_t* name : rule.names) {
            if (!name || !values[rule.field].empty()) break;
            const QStringView wanted(name);
            for (const Fact& fact : facts) {
                if (fact.name != wanted) continue;
                std::string value = inForm(rule.form, fact.value);
                if (value.empty()) continue;
                values[rule.field] = std::move(value);
                if (!rule.last) break;
            }
        }
    }
    return values;
}

bool hasFact(const Instance& instance, const char16_t* name) {
    for (const Fact& fact : instance.facts) {
        if (fact.name == QStringView(name)) return true;
    }
    return false;
}

}  // namespace

std::optional<InvoiceRecord> fieldsFromXbrl(std::string_view xml) {
    auto instance = readInstance(xml);
    if (!instance) return std::nullopt;
    Taxonomy taxonomy = instance->taxonomy;
    // An instance without the platform's namespace still tells what it is by
    // the name of its number.
    if (taxonomy == Taxonomy::Unknown) {
        taxonomy = hasFact(*instance, u"ElectronicInvoiceRailwayETicketNumber")      ? Taxonomy::Railway
                   : hasFact(*instance, u"ElectronicInvoiceAirTransportReceiptNumber") ? Taxonomy::Air
                                                                                      : Taxonomy::Invoice;
    }
    std::array<std::string, kFieldCount> v;
    switch (taxonomy) {
        case Taxonomy::Railway: v = valuesFor(kRailway, instance->facts); break;
        case Taxonomy::Air: v = valuesFor(kAir, instance->facts); break;
        default: v = valuesFor(kInvoice, instance->facts); break;
    }

    InvoiceRecord r;
    r.Source = "data";
    r.InvoiceType = taxonomy == Taxonomy::Railway ? "51"
                    : taxonomy == Taxonomy::Air   ? "61"
                                                  : invoiceTypeFromTitle(v[kTitle]);
    r.InvoiceNumber = v[kNumber];
    r.InvoiceCode = v[kCode];
    r.InvoiceDate = v[kIssueDate];
    r.TotalAmount = amountValue(v[kTotal]);
    r.AmountExclTax = amountValue(v[kExclTax]);
    r.TaxAmount = amountValue(v[kTax]);
    r.InvoiceAmount = r.TotalAmount.value_or(r.AmountExclTax.value_or(0));
    r.InvoiceCheckCode = v[kCheckCode];
    r.Passenger = v[kPassenger];
    r.TripNumber = v[kTrip];
    r.TravelDate = v[kTravelDate];
    r.Departure = v[kDeparture];
    r.Arrival = v[kArrival];
    // A refund leaves a ticket for the 退票费 alone; its business says 退.
    r.Refund = v[kBusiness].find("退") != std::string::npos;
    return r;
}

}  // namespace xh::ofd
