#pragma once
// One registration function per area; register_all calls them in turn.
#include "bridge.hpp"

namespace zuvi::bridge {

void register_app(Registry& r);
void register_vault(Registry& r);
void register_practitioners(Registry& r);
void register_backup(Registry& r);
void register_patients(Registry& r);
void register_billing(Registry& r);
void register_agenda(Registry& r);
void register_accounting(Registry& r);
void register_documents(Registry& r);
void register_smtp(Registry& r);
void register_mail(Registry& r);
void register_updates(Registry& r);
void register_exchange(Registry& r);

}  // namespace zuvi::bridge
