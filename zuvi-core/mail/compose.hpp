#pragma once
// Turns an invoice, a consultation or an appointment into a mail ready to
// hand over: the records, the acting practitioner's billing profile and the
// templates read, the placeholder values formed, subject and body filled.
// Reads only. The caller holds the session lock for the whole call.
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "db/db.hpp"
#include "mail/outgoing.hpp"

namespace zuvi::mail {

struct InvoiceMail {
    OutgoingMail mail;           // no attachment; `to` may be empty
    std::string invoice_number;  // as stored
    // Unknown placeholders of the subject, then those of the body.
    std::vector<std::string> warnings;
};

[[nodiscard]] DomainResult<InvoiceMail> compose_invoice_mail(const Db& db, std::string_view invoice_id);
// `to` is never empty: a patient without an address is refused.
[[nodiscard]] DomainResult<OutgoingMail> compose_followup_mail(const Db& db, std::string_view consultation_id);
[[nodiscard]] DomainResult<OutgoingMail> compose_reminder_mail(const Db& db, std::string_view appointment_id);

// The reply of mail_preview: to, subject, body, warnings.
Json preview_json(const InvoiceMail& m);

}  // namespace zuvi::mail
