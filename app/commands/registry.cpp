/*
 * Fills the registry it is given by running the register functions of the command groups one after
 * another, all on the same object.
 */
#include "bridge.hpp"
#include "commands.hpp"

namespace zuvi::bridge {

void register_all(Registry& r) {
    register_app(r);
    register_vault(r);
    register_practitioners(r);
    register_backups(r);
    register_patients(r);
    register_billing(r);
    register_agenda(r);
    register_accounting(r);
    register_documents(r);
    register_mail(r);
    register_updates(r);
    register_exchange(r);
    register_social(r);
    register_fees(r);
}

}  // namespace zuvi::bridge
