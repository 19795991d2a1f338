#pragma once
// The fee relations' entry points used by the other areas: the sync with a
// practitioner's profile and the fee lines of the receipts ledger.
#include "fees/payments.hpp"
#include "fees/relations.hpp"
