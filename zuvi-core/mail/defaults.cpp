/*
 * Supplies the wording of the mail templates, pairing the current text of each with its earlier
 * defaults. Invoice and advice bodies are assembled from shared line constants, so a change to one
 * constant can alter current and older bodies at once. Older texts must keep their exact bytes, or
 * stored copies stop matching them. A new wording therefore needs its own constant, and the
 * default it replaces belongs in the older list. Each accessor builds its pair on the first call
 * and returns the same object afterwards.
 */
#include "mail/defaults.hpp"

#include <initializer_list>
#include <string_view>

namespace zuvi::mail {

namespace {

// Symbols spelled by code point, so that no editor swaps them for look-alikes.
#define ZUVI_APOS "\u2019"
// Both macros expand to string literals, which the compiler joins with the literals beside them;
// that is why they stand between quoted pieces without any operator.
#define ZUVI_DEG "\u00B0"

// Lines shared by the invoice and advice bodies, current and older.
constexpr std::string_view kGreeting = "Bonjour {prenom_patient},";
// Its length matters too: reminder_body_default cuts that many bytes off the front of
// kReminderFormal, so this text and the opening of that one must remain identical.
constexpr std::string_view kGreetingFormal = "Bonjour {civilite} {nom_patient},";
constexpr std::string_view kFollowing = "À la suite de votre consultation d" ZUVI_APOS
                                        "ostéopathie, vous trouverez en pièce jointe votre facture, dont voici les "
                                        "détails :";
constexpr std::string_view kNumber = "\U0001F4C4 Facture n" ZUVI_DEG " : {numero_facture}";
constexpr std::string_view kDate = "\U0001F4C5 Date : {date_facture}";
constexpr std::string_view kAmount = "\U0001F4B6 Montant : {montant}";
constexpr std::string_view kUseful =
    "Ce document pourra vous être utile pour une éventuelle demande de remboursement auprès de votre "
    "complémentaire santé, selon les garanties de votre contrat.";
constexpr std::string_view kThanks =
    "Je vous remercie de votre confiance et reste à votre disposition pour toute question ou information "
    "complémentaire.";
constexpr std::string_view kCare = "Prenez soin de vous.";
// Used only by older invoice bodies; the current one closes with kCare.
constexpr std::string_view kSeeYou = "Au plaisir de vous revoir au cabinet.";
constexpr std::string_view kRegards = "Bien cordialement,";
constexpr std::string_view kName = "{nom_praticien}";
constexpr std::string_view kJob = "Ostéopathe D.O.";
constexpr std::string_view kPractice = "{cabinet}";
constexpr std::string_view kPhone = "\U0001F4DE {telephone_praticien}";
// U+FE0F is an invisible selector asking for the emoji form of the envelope. Losing it in an edit
// would hardly show, yet would change the bytes of every body that uses this line.
constexpr std::string_view kMail = "\u2709\uFE0F {email_praticien}";

// Puts a newline between lines and none after the last, so an empty entry makes a blank line:
// {"a", "", "b"} gives "a\n\nb". The flag is used rather than a test for empty output because a
// leading "" must still be followed by its newline: {"", "x"} gives "\nx".
std::string lines(std::initializer_list<std::string_view> ls) {
    std::string out;
    bool first = true;
    for (std::string_view l : ls) {
        if (!first) out += '\n';
        out += l;
        first = false;
    }
    return out;
}

// The invoice bodies of the earlier versions with the formal greeting: with
// or without the amount line, their closing wish, with or without the two
// contact lines.
std::string formal_body(bool amount, std::string_view wish, bool contact_lines) {
    std::string s = lines({kGreetingFormal, "", kFollowing, "", kNumber, kDate});
    // lines() leaves no newline at the end, so each block added from here on brings its own in
    // front.
    if (amount) s += "\n" + std::string(kAmount);
    // The newline ends the date or amount line, and the leading "" then yields the blank line
    // before kUseful.
    s += "\n" + lines({"", kUseful, "", kThanks, "", wish, "", kRegards, "", kName, kJob, kPractice});
    if (contact_lines) s += "\n" + lines({kPhone, kMail});
    return s;
}

// The greeting is the only part that varies, so any other rewording here changes the older advice
// body along with the current one.
std::string advice_body(std::string_view greeting) {
    return lines({greeting, "", kFollowing, "", kNumber, kDate, "", kUseful, "",
                  "Pour rappel, voici les conseils que je vous ai donnés lors de la consultation :", "", "{conseils}",
                  "", "N" ZUVI_APOS "hésitez pas à me contacter si vous avez des questions.", "", kCare, "", kRegards,
                  "", kName, kJob, kPractice, kPhone, kMail});
}

// The reminder body of the earlier versions with the formal greeting.
constexpr std::string_view kReminderFormal =
    "Bonjour {civilite} {nom_patient},\n\nJe me permets de vous rappeler votre prochain rendez-vous d" ZUVI_APOS
    "ostéopathie :\n\n\U0001F4C5 Date : {date_rdv}\n\U0001F552 Heure : {heure_rdv}\n\U0001F4CD Cabinet : "
    "{cabinet}\n\U0001FA7A Consultation : {type_rdv}\n\nEn cas d'empêchement, je vous remercie de bien vouloir me "
    "prévenir dès que possible afin de permettre à un autre patient de bénéficier du créneau.\n\nJe reste à votre "
    "disposition pour toute question.\n\nAu plaisir de vous recevoir prochainement !\n\nBien "
    "cordialement,\n\n{nom_praticien}\nOstéopathe D.O.";
// Begins with a newline because kReminderFormal ends without one.
constexpr std::string_view kContactTail = "\n\U0001F4DE {telephone_praticien}\n\u2709\uFE0F {email_praticien}";

}  // namespace

// The local static is initialised once, even under concurrent calls, and the reference stays valid
// until the program ends. The other accessors work the same way.
const TemplateDefault& invoice_subject_default() {
    static const TemplateDefault d{"Votre facture d" ZUVI_APOS "ostéopathie \u2013 N" ZUVI_DEG " {numero_facture}",
                                   {"Facture {numero_facture}"}};
    return d;
}

// The current body has the first-name greeting and no amount line. The older list holds one short
// text and four formal variants; the flags passed to formal_body are the amount line first and the
// contact lines last.
const TemplateDefault& invoice_body_default() {
    static const TemplateDefault d{
        lines({kGreeting, "", kFollowing, "", kNumber, kDate, "", kUseful, "", kThanks, "", kCare, "", kRegards, "",
               kName, kJob, kPractice, kPhone, kMail}),
        {
            "Bonjour {prenom_patient},\n\nVeuillez trouver ci-joint votre facture n" ZUVI_DEG
            " {numero_facture} du {date_facture}, d'un montant de {montant}.\n\nCordialement,\n{nom_praticien}",
            formal_body(true, kSeeYou, false),
            formal_body(false, kSeeYou, false),
            formal_body(false, kSeeYou, true),
            formal_body(false, kCare, true),
        }};
    return d;
}

const TemplateDefault& advice_body_default() {
    // Current and older text differ only in the greeting.
    static const TemplateDefault d{advice_body(kGreeting), {advice_body(kGreetingFormal)}};
    return d;
}

const TemplateDefault& reminder_subject_default() {
    static const TemplateDefault d{"Rappel de votre rendez-vous d" ZUVI_APOS "ostéopathie {date_rdv}",
                                   {"Rappel de votre rendez-vous du {date_rdv}"}};
    return d;
}

const TemplateDefault& reminder_body_default() {
    // Swaps the greeting: substr drops the 33 bytes of kGreetingFormal, leaving the text from
    // "\n\nJe me permets" onwards, which then follows the first-name greeting. The contact lines
    // come last.
    static const TemplateDefault d{
        "Bonjour {prenom_patient}," + std::string(kReminderFormal.substr(kGreetingFormal.size())) +
            std::string(kContactTail),
        {
            "Bonjour {prenom_patient},\n\nJe vous rappelle votre rendez-vous le {date_rdv} à {heure_rdv}.\n\nEn cas "
            "d'empêchement, merci de me prévenir au plus tôt.\n\nCordialement,\n{nom_praticien}",
            std::string(kReminderFormal),
            std::string(kReminderFormal) + std::string(kContactTail),
        }};
    return d;
}

const TemplateDefault& followup_subject_default() {
    static const TemplateDefault d{"Suivi après votre consultation du {date_de_consultation}",
                                   {"Quelques nouvelles de vous ?"}};
    return d;
}

const TemplateDefault& followup_body_default() {
    // The straight apostrophes here, as in "J'espère", and the U+2019 in the older text are
    // different bytes. Making them uniform in the older text would break its match with stored
    // copies.
    static const TemplateDefault d{
        "Bonjour {prenom_patient},\n\nJ'espère que vous allez bien.\n\nJe me permets de prendre de vos nouvelles "
        "afin de savoir comment vous vous sentez depuis notre dernière séance.\n\nN'hésitez pas à me faire un petit "
        "retour sur l'évolution de vos symptômes et votre ressenti.\n\nJe vous souhaite une bonne "
        "continuation.\n\nBien cordialement,\n\n{nom_praticien}\nOstéopathe D.O.\n\U0001F4DE "
        "{telephone_praticien}\n\u2709\uFE0F {email_praticien}",
        {"Bonjour {prenom_patient},\n\nJe pense à vous depuis votre dernière séance d" ZUVI_APOS
         "ostéopathie. Comment vous sentez-vous ? Vos symptômes ont-ils évolué ?\n\nSi vous le souhaitez, répondez "
         "simplement à ce message pour me donner de vos nouvelles. Et si un nouveau rendez-vous vous semble utile, "
         "je reste à votre disposition pour en convenir.\n\nPrenez soin de vous.\n\nBien "
         "cordialement,\n\n{nom_praticien}\nOstéopathe D.O.\n\U0001F4DE {telephone_praticien}\n\u2709\uFE0F "
         "{email_praticien}"}};
    return d;
}

#undef ZUVI_APOS
#undef ZUVI_DEG

}  // namespace zuvi::mail
