// Parameters and a year report as the native side sends them, for the page tests.
import type { AccountingParams } from '../../commands/types';
import type { AccountingReport } from './model';

export const params = (patch: Partial<AccountingParams> = {}): AccountingParams => ({
  regime: '',
  fiscal_regime: '',
  social_regime: '',
  abattement_bp: 3400,
  cotisations_bp: 2320,
  cfp_bp: 20,
  plafond_cents: 8_360_000,
  min_abattement_cents: 30_500,
  immo_threshold_cents: 50_000,
  micro_period: 'quarterly',
  ...patch,
});

const twelve = (v = 0) => Array.from({ length: 12 }, () => v);

export function report(patch: Partial<AccountingReport> = {}): AccountingReport {
  return {
    year: 2026,
    regime: 'micro',
    receipts_cents: 0,
    receipts_count: 0,
    receipts_by_month: twelve(),
    expenses_by_month: twelve(),
    charges_by_month: twelve(),
    recurring_by_month: twelve(),
    depreciation_by_month: twelve(),
    social_by_month: twelve(),
    social_paid_by_month: twelve(),
    cash_flow_by_month: twelve(),
    economic_by_month: twelve(),
    depreciation_cents: 0,
    expenses_total_cents: 0,
    expenses_to_date_cents: 0,
    by_category: [],
    micro: {
      abattement_cents: 0,
      taxable_cents: 0,
      cotisations_cents: 0,
      cfp_cents: 0,
      after_social_cents: 0,
      plafond_cents: 8_360_000,
      over_plafond: false,
    },
    social_regime: 'micro_social',
    social_scale_year: 2026,
    social_scale_provisional: false,
    social_warnings: [],
    social_assiette_kind: 'micro_bnc_34',
    social_gross_cents: 0,
    social_assiette_cents: 0,
    social_lines: [],
    social_forecast_lines: [],
    social_minima_applied: false,
    social_forecast_gross_cents: null,
    social_forecast_assiette_cents: 0,
    social_forecast_cents: 0,
    social_forecast_minima_applied: false,
    social_scheduled_remaining_cents: 0,
    social_estimate_available: true,
    social_estimate_note: null,
    social_level: 'verified',
    social_cents: 0,
    social_paid_cents: 0,
    csg_total_cents: 0,
    csg_deductible_cents: 0,
    csg_non_deductible_cents: 0,
    crds_cents: 0,
    csg_deductible_estimated_cents: 0,
    csg_official: false,
    taxable_profit_cents: 0,
    cash_flow_cents: 0,
    economic_cents: 0,
    assets: [],
    by_payment: [],
    ...patch,
  };
}


/** A first-year activity with the ACRE granted, its end stored. */
export const activityStatus = {
  start: '2026-07-01',
  phase: 'year1',
  phase_auto: 'year1',
  phase_override: null,
  acre_status: 'accordee',
  schedule_source: 'auto',
  acre_start_set: null,
  acre_end_set: '2027-03-31',
  acre_start: '2026-07-01',
  acre_end: '2027-03-31',
  payday: 20,
  quarterly: false,
};
