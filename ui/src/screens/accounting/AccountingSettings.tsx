// The settings section "Comptabilité": the tax and social regimes and the
// rates, saved automatically.
import { useEffect, useState } from 'preact/hooks';
import { accountingParamsGet, accountingParamsSet } from '../../commands/api';
import { toCommandError } from '../../commands/client';
import type { AccountingParams, ParamsInput } from '../../commands/types';
import { ErrorLine, SelectField, StatusLine, TextField } from '../../components/fields';
import { SectionCard } from '../../components/structure';
import { autosaveStateText, useAutosave } from '../../lib/autosave';
import { useAlive } from './EntryTabs';
import { fiscalRegimeOptions, paramsToForm, socialRegimeOptions, socialRegimesFor, withFiscalRegime } from './model';

export function AccountingSettings() {
  const alive = useAlive();
  const [params, setParams] = useState<AccountingParams | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    accountingParamsGet()
      .then((p) => alive.current && setParams(p))
      .catch((failure) => alive.current && setError(toCommandError(failure).message));
  }, []);
  if (!params) return <ErrorLine message={error} />;
  return <RegimeSettingsForm params={params} onSaved={setParams} />;
}

const differs = (a: ParamsInput, b: ParamsInput) => (Object.keys(a) as Array<keyof ParamsInput>).some((k) => a[k] !== b[k]);

function socialHelp(form: ParamsInput): string {
  const parts = ['Caisse de retraite : CIPAV (ostéopathes). Les autres caisses ne sont pas encore gérées.'];
  if (form.fiscal_regime === 'reel') {
    parts.push(
      'En déclaration contrôlée, le régime social est celui des travailleurs indépendants : le micro-social n\'existe qu\'avec le micro-BNC.',
    );
  }
  if (form.social_regime === 'classique') {
    parts.push(
      "Régime classique : les cotisations sont estimées d'après le barème de l'année de la CIPAV et de l'URSSAF, " +
        (form.fiscal_regime === 'micro_bnc'
          ? "sur vos recettes après l'abattement micro-BNC de 34 % (sans abattement de 26 %)"
          : 'sur 74 % de votre revenu brut social') +
        ". Le barème embarqué couvre 2026 ; pour une autre année, le logiciel n'estime pas. Vous saisissez vos paiements dans Frais, et le détail annuel dans l'onglet Cotisations.",
    );
  } else {
    parts.push(
      'Micro-social : les cotisations sont le taux ci-dessous multiplié par vos recettes encaissées, sans abattement, déclarées chaque mois ou chaque trimestre.',
    );
  }
  return parts.join(' ');
}

export function RegimeSettingsForm(props: { params: AccountingParams; onSaved: (p: AccountingParams) => void }) {
  const alive = useAlive();
  const base = paramsToForm(props.params);
  const [form, setForm] = useState<ParamsInput>(base);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => setForm(paramsToForm(props.params)), [props.params]);

  const { state } = useAutosave(form, differs(form, base), async (value) => {
    setError(null);
    try {
      const saved = await accountingParamsSet(value);
      if (alive.current) props.onSaved(saved);
    } catch (failure) {
      if (alive.current) setError(toCommandError(failure).message);
      throw failure;
    }
  });

  const set = (patch: Partial<ParamsInput>) => setForm((f) => ({ ...f, ...patch }));
  const allowed = socialRegimesFor(form.fiscal_regime);
  return (
    <div class="stack">
      <SectionCard title="Comptabilité : vos régimes">
        <div class="stack">
          <SelectField
            label="Quel est votre régime fiscal ?"
            value={form.fiscal_regime}
            options={fiscalRegimeOptions}
            onChange={(v) => setForm((f) => withFiscalRegime(f, v))}
            help="Le régime fiscal décide de la base de l'impôt sur le revenu ; le régime social décide du calcul des cotisations. Ce sont deux choses distinctes."
          />
          <SelectField
            label="Quel est votre régime social ?"
            value={form.social_regime}
            options={socialRegimeOptions.filter((o) => allowed.includes(o.value))}
            onChange={(v) => set({ social_regime: v })}
            help={socialHelp(form)}
          />
        </div>
      </SectionCard>
      {form.social_regime === 'micro_social' && (
        <SectionCard title="Micro-social">
          <div class="form-grid">
            <SelectField
              label="Paiement des cotisations"
              value={form.micro_period}
              options={[
                { value: 'monthly', label: 'Mensuel (déclaration chaque mois)' },
                { value: 'quarterly', label: 'Trimestriel (déclaration chaque trimestre)' },
              ]}
              onChange={(v) => set({ micro_period: v })}
            />
            <TextField
              label="Cotisations sociales (% des recettes)"
              value={form.cotisations}
              onChange={(v) => set({ cotisations: v })}
              help="23,2 % pour une profession libérale réglementée relevant de la CIPAV en 2026, d'après l'URSSAF. Vérifiez ce taux chaque année."
            />
            <TextField label="Contribution à la formation (%)" value={form.cfp} onChange={(v) => set({ cfp: v })} />
          </div>
        </SectionCard>
      )}
      {form.fiscal_regime === 'micro_bnc' && (
        <SectionCard title="Micro-BNC">
          <div class="form-grid">
            <TextField label="Abattement forfaitaire (%)" value={form.abattement} onChange={(v) => set({ abattement: v })} />
            <TextField label="Plafond de recettes du micro-BNC (€)" value={form.plafond} onChange={(v) => set({ plafond: v })} />
          </div>
        </SectionCard>
      )}
      <ErrorLine message={error} />
      <StatusLine text={autosaveStateText(state)} />
    </div>
  );
}
