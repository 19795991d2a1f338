#pragma once
// The built-in texts of the mail templates. Each template setting has its
// current default and the defaults of earlier versions: a stored text equal
// byte for byte to an earlier default reads as the current one, so a
// practice that never edited a text gets the new wording.
#include <string>
#include <vector>

namespace zuvi::mail {

struct TemplateDefault {
    std::string current;
    std::vector<std::string> older;
};

const TemplateDefault& invoice_subject_default();
const TemplateDefault& invoice_body_default();
const TemplateDefault& advice_body_default();
const TemplateDefault& reminder_subject_default();
const TemplateDefault& reminder_body_default();
const TemplateDefault& followup_subject_default();
const TemplateDefault& followup_body_default();

}  // namespace zuvi::mail
