/*
 * Loads, checks and stores the invoice and advice mail forms, and gives the rest of the mail
 * module its reads and writes of the settings table. A save runs its field checks first, writes
 * the rows one after the other, then answers with a fresh read, so the caller sees what a later
 * read would give. Texts are read through read_template_setting, which swaps an outdated default
 * for the current one. Failures come back as a DomainError; a missing row is not one.
 */
#include "mail/settings.hpp"

#include <algorithm>
#include <array>

#include "db/data.hpp"
#include "db/settings.hpp"
#include "mail/forms.hpp"

namespace zuvi::mail {

namespace {

// In the order of MailMode's enumerators: mode_word indexes by the enum's value and
// mode_from_stored casts the index back, so a new mode needs the same position in both.
// save_settings also takes this as its list of accepted words.
constexpr std::array<std::string_view, 5> kModeWords = {"auto", "outlook", "mailto", "gmail", "smtp"};

constexpr std::size_t kSubjectMax = 200;
constexpr std::size_t kBodyMax = 5000;

}  // namespace

std::string_view mode_word(MailMode m) { return kModeWords[static_cast<std::size_t>(m)]; }

MailMode mode_from_stored(std::string_view stored) {
    // Starts at 1 because "auto" ends in the fallback below anyway, like an unknown word.
    for (std::size_t i = 1; i < kModeWords.size(); ++i)
        if (stored == kModeWords[i]) return static_cast<MailMode>(i);
    return MailMode::Auto;
}

DomainResult<std::optional<std::string>> read_setting(const Db& db, std::string_view key) {
    return settings::read(db, key);
}

Result<void, DomainError> write_setting(const Db& db, std::string_view key, std::string_view value) {
    return settings::write(db, key, value);
}

DomainResult<std::string> read_template_setting(const Db& db, std::string_view key, const TemplateDefault& defaults) {
    auto stored = read_setting(db, key);
    if (!stored) return err(std::move(stored).error());
    const auto& v = stored.value();
    // The match is exact: an older default changed by one character counts as the practice's own
    // text and is returned as stored.
    if (!v || std::find(defaults.older.begin(), defaults.older.end(), *v) != defaults.older.end())
        return defaults.current;
    return *v;
}

DomainResult<std::string> required_field(std::string_view label, std::string_view value, std::size_t max_chars,
                                         bool multi_line) {
    auto r = data::optional_text(label, data::OptText(std::string(value)), max_chars, multi_line);
    if (!r) return err(std::move(r).error());
    // optional_text reports a blank value as none, not as an error, so the refusal is made here.
    if (!r.value()) return err(data::field_error(label, "obligatoire"));
    return std::move(*r.value());
}

DomainResult<MailSettings> get_settings(const Db& db) {
    MailSettings s;
    auto mode = read_setting(db, "mail.mode");
    if (!mode) return err(std::move(mode).error());
    s.mode = mode.value() ? mode_from_stored(*mode.value()) : MailMode::Auto;
    auto subject = read_template_setting(db, "mail.subject", invoice_subject_default());
    if (!subject) return err(std::move(subject).error());
    s.subject = std::move(subject.value());
    auto body = read_template_setting(db, "mail.body", invoice_body_default());
    if (!body) return err(std::move(body).error());
    s.body = std::move(body.value());
    return s;
}

DomainResult<MailSettings> save_settings(const Db& db, const MailSettingsInput& input) {
    auto mode = data::check_choice("Mode d'envoi", data::OptText(input.mode),
                                   std::span<const std::string_view>(kModeWords));
    if (!mode) return err(std::move(mode).error());
    if (!mode.value()) return err(data::field_error("Mode d'envoi", "obligatoire"));
    auto subject = required_field("Objet du message", input.subject, kSubjectMax, false);
    if (!subject) return err(std::move(subject).error());
    auto body = required_field("Texte du message", input.body, kBodyMax, true);
    if (!body) return err(std::move(body).error());

    // A refused form has returned by now, before any row was changed.
    ZUVI_TRY(write_setting(db, "mail.mode", *mode.value()));
    ZUVI_TRY(write_setting(db, "mail.subject", subject.value()));
    ZUVI_TRY(write_setting(db, "mail.body", body.value()));
    // A saved text equal to one of the older defaults comes back as the current default.
    return get_settings(db);
}

DomainResult<AdviceMailSettings> get_advice(const Db& db) {
    AdviceMailSettings s;
    auto enabled = read_setting(db, "mail.advice_enabled");
    if (!enabled) return err(std::move(enabled).error());
    // No row, or any text but "1", reads as off.
    s.enabled = enabled.value() == "1";
    auto body = read_template_setting(db, "mail.advice_body", advice_body_default());
    if (!body) return err(std::move(body).error());
    s.body = std::move(body.value());
    return s;
}

DomainResult<AdviceMailSettings> save_advice(const Db& db, const AdviceMailSettingsInput& input) {
    auto body = required_field("Message avec les conseils", input.body, kBodyMax, true);
    if (!body) return err(std::move(body).error());
    ZUVI_TRY(write_setting(db, "mail.advice_enabled", input.enabled ? "1" : "0"));
    ZUVI_TRY(write_setting(db, "mail.advice_body", body.value()));
    return get_advice(db);
}

Json to_json(const MailSettings& s) {
    Json j = Json::object();
    j["mode"] = mode_word(s.mode);
    j["subject"] = s.subject;
    j["body"] = s.body;
    return j;
}

Json to_json(const AdviceMailSettings& s) {
    Json j = Json::object();
    j["enabled"] = s.enabled;
    j["body"] = s.body;
    return j;
}

std::optional<MailSettingsInput> mail_settings_input_from_json(const Json& value) {
    static constexpr FormField kFields[] = {
        {"mode", FieldType::Text}, {"subject", FieldType::Text}, {"body", FieldType::Text}};
    auto v = read_form(value, kFields);
    if (!v) return std::nullopt;
    // The indexes follow the order of kFields, so a field moved there must move here too.
    return MailSettingsInput{(*v)[0].get<std::string>(), (*v)[1].get<std::string>(), (*v)[2].get<std::string>()};
}

std::optional<AdviceMailSettingsInput> advice_input_from_json(const Json& value) {
    static constexpr FormField kFields[] = {{"enabled", FieldType::Boolean}, {"body", FieldType::Text}};
    auto v = read_form(value, kFields);
    if (!v) return std::nullopt;
    return AdviceMailSettingsInput{(*v)[0].get<bool>(), (*v)[1].get<std::string>()};
}

}  // namespace zuvi::mail
