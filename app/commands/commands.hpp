#pragma once
// One registration function per area; register_all calls them in turn.
#include "bridge.hpp"

namespace zuvi::bridge {

void register_app(Registry& r);
void register_vault(Registry& r);
void register_practitioners(Registry& r);
void register_backups(Registry& r);
void register_patients(Registry& r);
void register_billing(Registry& r);
void register_agenda(Registry& r);
void register_accounting(Registry& r);
void register_documents(Registry& r);
void register_mail(Registry& r);
void register_updates(Registry& r);
void register_exchange(Registry& r);
void register_social(Registry& r);
void register_fees(Registry& r);

// Replies shared by the command files.

// The failure of a domain call, as its coded error.
template <class T>
Outcome failed(Result<T, DomainError>& r) {
    return err(from_domain(std::move(r).error()));
}

// The value of a domain read or save, written by `write`, or its failure.
template <class T, class Write>
Outcome reply(DomainResult<T> r, Write write) {
    if (!r) return failed(r);
    return write(r.value());
}

// null for a domain operation without a value, or its failure.
inline Outcome reply_null(Result<void, DomainError> r) {
    if (!r) return failed(r);
    return Json(nullptr);
}

// A written file: shown in its folder by the platform, the bare file name
// as the reply. A failed launch is not the command's failure.
inline Outcome reply_revealed(Context& ctx, Result<std::filesystem::path, core::CoreError> path) {
    if (!path) return err(std::move(path).error());
    (void)ctx.platform.reveal_path(path.value());
    return Json(path.value().filename().string());
}

}  // namespace zuvi::bridge
