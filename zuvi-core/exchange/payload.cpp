/*
 * Converts a Payload to JSON text and back. serialise writes the text piece by piece, so the
 * member order is decided here and not by the JSON library. parse_payload builds a whole document
 * through PayloadSax, then moves the members it recognises into a Payload, checking shapes but not
 * element contents. Both directions walk the five lists through kListNames and list_of, which pair
 * a name with its vector by index. JSON library exceptions are caught here and become error
 * results.
 */
#include "exchange/payload.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "base/text.hpp"

namespace zuvi::exchange {

namespace {

// Index i here must name the vector at index i in list_of. This is also the order in which
// serialise writes the lists, so moving an entry changes the exported bytes.
constexpr std::array<std::string_view, 5> kListNames = {"patients", "invoices", "templates", "consultations",
                                                        "contacts"};

std::vector<Json>& list_of(Payload& p, std::size_t i) {
    std::array<std::vector<Json>*, 5> lists = {&p.patients, &p.invoices, &p.templates, &p.consultations,
                                               &p.contacts};
    return *lists[i];
}

const std::vector<Json>& list_of(const Payload& p, std::size_t i) {
    // The cast only lets both overloads share one table: nothing is written through it, and the
    // result is const again.
    return list_of(const_cast<Payload&>(p), i);
}

// Strict handling makes invalid UTF-8 throw, which serialise turns into its error; -1 gives
// compact output, and false leaves non-ASCII characters unescaped.
std::string dump_value(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::strict); }

// An element object with its members sorted by name (std::string compares
// as unsigned bytes).
void dump_sorted_object(const Json& object, std::string& out) {
    // Holds views and pointers into the object, so nothing is copied while sorting; the object
    // must stay unchanged until the loop below ends.
    std::vector<std::pair<std::string_view, const Json*>> members;
    members.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) members.emplace_back(it.key(), &it.value());
    // Upper case sorts before lower case: "Zone" comes before "city", since Z is byte 0x5A and c
    // is 0x63.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return std::string(a.first) < std::string(b.first); });
    out += '{';
    bool first = true;
    for (const auto& [name, value] : members) {
        if (!first) out += ',';
        first = false;
        // Names go through the JSON writer too, so a quote in a name is escaped and invalid UTF-8
        // in it throws just as in a value.
        out += dump_value(Json(std::string(name)));
        out += ':';
        // Only the element's own members are sorted here; an object nested in a value is written
        // in the order Json itself keeps.
        out += dump_value(*value);
    }
    out += '}';
}

// Null when the element is not an object, lacks the member or holds another type there. Otherwise
// the pointer leads into the element and lasts only as long as that member does.
const Json* string_at(const Json& element, std::string_view member) {
    if (!element.is_object()) return nullptr;
    auto it = element.find(std::string(member));
    if (it == element.end() || !it->is_string()) return nullptr;
    return &*it;
}

// Builds the document as the library's own parser does, refusing a member
// named twice at the top and nesting deeper than jsonio::kMaxDepth. Faster
// than jsonio::parse on a payload of many megabytes: no per-object set of
// names below the top.
class PayloadSax {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit PayloadSax(Json& out) : dom_(out, false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
    bool string(string_t& v) { return dom_.string(v); }
    bool binary(binary_t& v) { return dom_.binary(v); }
    // The depth check comes first, so a container nested too deep stops the parse before the
    // builder creates it.
    bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    bool key(string_t& name) {
        // Depth is 1 only directly inside the outermost container, so a second "patients" there
        // ends the parse. Deeper down a repeated name is let through, and the later value replaces
        // the earlier one.
        if (depth_ == 1 && !top_names_.insert(name).second) return false;
        return dom_.key(name);
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // Compares the depth before this container is counted, so exactly kMaxDepth nested levels pass
    // and the next one is refused.
    bool enter() { return depth_++ < jsonio::kMaxDepth; }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    int depth_ = 0;
    std::unordered_set<std::string> top_names_;
};

std::optional<Json> parse_document(std::string_view text) {
    Json doc;
    PayloadSax sax(doc);
    try {
        // The last argument demands that the whole input be consumed: text left over after the
        // closing brace makes the parse fail.
        if (!Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true))
            return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    return doc;
}

}  // namespace

DomainResult<std::string> serialise(const Payload& payload) {
    try {
        std::string out = "{\"source\":" + dump_value(Json(payload.source));
        out += ",\"exported_at\":" + dump_value(Json(payload.exported_at));
        out += ",\"billing_profile\":";
        // A profile that is absent or not an object becomes null, which parse_payload reads back
        // as no profile. A list element that is not an object instead fails the whole export.
        if (payload.billing_profile && payload.billing_profile->is_object())
            dump_sorted_object(*payload.billing_profile, out);
        else
            out += "null";
        for (std::size_t i = 0; i < kListNames.size(); ++i) {
            out += ",\"";
            out += kListNames[i];
            out += "\":[";
            bool first = true;
            for (const Json& element : list_of(payload, i)) {
                if (!first) out += ',';
                first = false;
                if (!element.is_object()) return err(DomainError::database("export illisible"));
                dump_sorted_object(element, out);
            }
            out += ']';
        }
        out += '}';
        return out;
    } catch (const Json::exception&) {
        return err(DomainError::database("export illisible"));
    }
}

DomainResult<Payload> parse_payload(std::string_view text) {
    auto unreadable = [] { return err(DomainError::invalid(std::string(kUnreadableContent))); };
    std::optional<Json> doc = parse_document(text);
    if (!doc || !doc->is_object()) return unreadable();
    Payload p;
    for (auto it = doc->begin(); it != doc->end(); ++it) {
        const std::string& name = it.key();
        Json& v = it.value();
        if (name == "source" || name == "exported_at") {
            if (!v.is_string()) return unreadable();
            (name == "source" ? p.source : p.exported_at) = v.get<std::string>();
        } else if (name == "billing_profile") {
            // Null is accepted for the profile only; for the source, the date or a list it is
            // refused as the wrong type.
            if (v.is_null()) continue;
            if (!v.is_object()) return unreadable();
            p.billing_profile = std::move(v);
        } else {
            auto found = std::find(kListNames.begin(), kListNames.end(), name);
            if (found == kListNames.end()) continue;
            if (!v.is_array()) return unreadable();
            std::vector<Json>& list = list_of(p, static_cast<std::size_t>(found - kListNames.begin()));
            list.reserve(v.size());
            for (Json& element : v) {
                if (!element.is_object()) return unreadable();
                // Elements are moved out of the parsed document, which is local and dropped on
                // return, so large lists are not held twice.
                list.push_back(std::move(element));
            }
        }
    }
    return p;
}

std::optional<std::string> read_text(const Json& element, std::string_view member) {
    const Json* v = string_at(element, member);
    if (!v) return std::nullopt;
    const std::string& s = v->get_ref<const std::string&>();
    if (text::trim(s).empty()) return std::nullopt;
    return s;
}

std::string patient_ref(std::size_t index) { return "p" + std::to_string(index + 1); }

void sort_consultations(std::vector<Json>& consultations) {
    auto text_of = [](const Json& c, std::string_view member) -> std::string_view {
        const Json* v = string_at(c, member);
        return v ? std::string_view(v->get_ref<const std::string&>()) : std::string_view();
    };
    std::stable_sort(consultations.begin(), consultations.end(), [&](const Json& a, const Json& b) {
        std::string_view ra = text_of(a, "patient_ref"), rb = text_of(b, "patient_ref");
        // Length first puts references in numeric order: "p2" (2 bytes) precedes "p10" (3 bytes),
        // whereas a plain byte comparison would put "p10" first.
        if (ra.size() != rb.size()) return ra.size() < rb.size();
        if (int c = ra.compare(rb); c != 0) return c < 0;
        return text_of(a, "consultation_date") < text_of(b, "consultation_date");
    });
}

}  // namespace zuvi::exchange
