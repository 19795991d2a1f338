// The settings section "Comptabilité": the tax and social regimes and the
// rates, saved automatically.
import { useRef, useState } from 'preact/hooks';
import { accountingActivityGet, accountingActivitySet, accountingParamsGet, accountingParamsSet } from '../../commands/api';
import type { AccountingParams, ParamsInput } from '../../commands/types';
import { DateField } from '../../components/DateField';
import { ErrorLine, SelectField, StatusLine, TextField } from '../../components/fields';
import { formatDayMonthYear } from '../../lib/format';
import { SectionCard } from '../../components/structure';
import { autosaveStateText, useAutosave } from '../../lib/autosave';
import { useAction, useFormRead, useRead } from '../../lib/reads';
import type { RefusalLabels } from '../../lib/refusal';
import {
  acreStatusLabels,
  activityFields,
  activityPhaseLabels,
  activityToForm,
  fiscalRegimeOptions,
  paramsToForm,
  socialRegimeOptions,
  socialRegimesFor,
  startIsSendable,
  withFiscalRegime,
  type ActivityForm,
  type ActivityView,
} from './model';

export function AccountingSettings() {
  const read = useRead(accountingParamsGet, []);
  if (!read.value) return <ErrorLine message={read.error} />;
  return <RegimeSettingsForm params={read.value} onSaved={read.set} />;
}

/** The native names of the settings, as its refusals give them. */
const paramsRefusalLabels: RefusalLabels<keyof ParamsInput> = {
  Régime: 'regime',
  'Régime fiscal': 'fiscal_regime',
  'Régime social': 'social_regime',
  Abattement: 'abattement',
  'Taux de cotisations': 'cotisations',
  'Contribution à la formation': 'cfp',
  'Plafond de recettes': 'plafond',
  'Périodicité des cotisations': 'micro_period',
};

/** The settings whose fields are drawn, and show their refusal beside them. */
function paramsShown(form: ParamsInput): Array<keyof ParamsInput> {
  return [
    'fiscal_regime',
    'social_regime',
    ...(form.social_regime === 'micro_social' ? (['cotisations', 'cfp'] as const) : []),
    ...(form.fiscal_regime === 'micro_bnc' ? (['abattement', 'plafond'] as const) : []),
  ];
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
  // What is stored, as the form writes it; the form itself stays as typed.
  const params = useFormRead(accountingParamsGet, [], {
    when: false,
    known: props.params,
    initial: paramsToForm(props.params),
    form: paramsToForm,
  });
  const { form } = params;
  const base = params.stored ?? form;

  const autosave = useAutosave(
    form,
    differs(form, base),
    // Typing that went on during the save stays; it is saved next.
    (value) => params.store(() => accountingParamsSet(value), { follow: value, then: props.onSaved }),
    { form: 'Comptabilité : vos régimes', stored: base, labels: paramsRefusalLabels },
  );
  const { state } = autosave;

  const set = (patch: Partial<ParamsInput>) => params.set(patch);
  const setForm = params.set;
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
            error={autosave.fieldError('fiscal_regime')}
            help="Le régime fiscal décide de la base de l'impôt sur le revenu ; le régime social décide du calcul des cotisations. Ce sont deux choses distinctes."
          />
          <SelectField
            label="Quel est votre régime social ?"
            value={form.social_regime}
            options={socialRegimeOptions.filter((o) => allowed.includes(o.value))}
            onChange={(v) => set({ social_regime: v })}
            error={autosave.fieldError('social_regime')}
            help={socialHelp(form)}
          />
        </div>
      </SectionCard>
      {(form.social_regime === 'classique' || form.social_regime === 'micro_social') && (
        <ActivityStartSettings micro={form.social_regime === 'micro_social'} />
      )}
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
              error={autosave.fieldError('cotisations')}
              help="23,2 % pour une profession libérale réglementée relevant de la CIPAV en 2026, d'après l'URSSAF. Vérifiez ce taux chaque année."
            />
            <TextField
              label="Contribution à la formation (%)"
              value={form.cfp}
              onChange={(v) => set({ cfp: v })}
              error={autosave.fieldError('cfp')}
            />
          </div>
        </SectionCard>
      )}
      {form.fiscal_regime === 'micro_bnc' && (
        <SectionCard title="Micro-BNC">
          <div class="form-grid">
            <TextField
              label="Abattement forfaitaire (%)"
              value={form.abattement}
              onChange={(v) => set({ abattement: v })}
              error={autosave.fieldError('abattement')}
            />
            <TextField
              label="Plafond de recettes du micro-BNC (€)"
              value={form.plafond}
              onChange={(v) => set({ plafond: v })}
              error={autosave.fieldError('plafond')}
            />
          </div>
        </SectionCard>
      )}
      <ErrorLine message={autosave.otherError(paramsShown(form))} />
      <StatusLine text={autosaveStateText(state)} />
    </div>
  );
}

function startHelp(micro: boolean): string {
  return [
    "La date de début d'activité déclarée au guichet des formalités. Les années sont comptées par année civile. Le début d'activité ne compte que pendant les deux premières : au-delà, les autres réglages de début d'activité disparaissent. ",
    micro
      ? "Au micro-social, elle sert à l'ACRE : un taux de cotisations minoré à 75 % du taux normal, pour un début d'activité à partir du 1er juillet 2026. "
      : "La situation (première ou deuxième année) décide du forfait de début d'activité, et la date de création du délai avant votre premier paiement à l'URSSAF. ",
    'Changer de régime ne modifie jamais la date de création.',
  ].join('');
}

const datedHelp = (text: string, date: string | null) => `${text}${date ? ` (${formatDayMonthYear(date)})` : ''}.`;

/** The start-of-activity settings of the current calendar year, saved at each change. */
export function ActivityStartSettings(props: { micro: boolean }) {
  const [year] = useState(() => new Date().getFullYear());
  const activity = useFormRead(() => accountingActivityGet(year).then((s) => s as unknown as ActivityView), [year], {
    initial: activityToForm({} as ActivityView),
    form: activityToForm,
  });
  const status = activity.record;
  const form = activity.form;
  const saving = useAction();
  const saves = useRef({ count: 0, queue: Promise.resolve() });

  if (!status) return <ErrorLine message={activity.error} />;

  // One save at a time, the form as it stands last: two saves in flight may be
  // run in either order, and the earlier one's reply would draw the form back.
  const change = (patch: Partial<ActivityForm>) => {
    const merged = { ...form, ...patch };
    activity.set(merged);
    saving.setError(null);
    if (!startIsSendable(merged.start)) return;
    const mine = ++saves.current.count;
    saves.current.queue = saves.current.queue.then(async () => {
      const latest = () => mine === saves.current.count;
      if (!latest()) return; // a later change sends the form with this one in it
      // Drawn over the form only while it still is what was sent.
      const write = () => accountingActivitySet(year, merged).then((s) => s as unknown as ActivityView);
      await saving.run(() => activity.store(write, { follow: merged }));
    });
  };

  const shown = new Set(activityFields(status, form, props.micro));
  return (
    <SectionCard title="Début d'activité">
      <div class="form-grid">
        <DateField
          label="Date officielle de création"
          value={form.start}
          onChange={(v) => change({ start: v })}
          help={startHelp(props.micro)}
        />
        {shown.has('phase') && (
          <SelectField
            label="Situation"
            value={form.phase}
            options={[
              { value: '', label: `Calculée : ${(activityPhaseLabels[status.phase_auto] ?? status.phase_auto).toLowerCase()}` },
              ...['year1', 'year2', 'established'].map((p) => ({ value: p, label: activityPhaseLabels[p] })),
            ]}
            onChange={(v) => change({ phase: v })}
          />
        )}
        {shown.has('acre_status') && (
          <SelectField
            label="ACRE (exonération de début d'activité)"
            value={form.acre_status}
            options={acreStatusLabels}
            onChange={(v) => change({ acre_status: v })}
            help="L'ACRE n'est appliquée aux montants que lorsqu'elle est accordée. Elle n'est jamais déduite automatiquement : la demande se fait auprès de l'URSSAF dans les 60 jours suivant le début d'activité."
          />
        )}
        {shown.has('schedule_source') && (
          <SelectField
            label="Échéancier de l'URSSAF"
            value={form.schedule_source}
            options={[
              { value: 'auto', label: 'Estimé par le logiciel (forfait, puis vos appels saisis)' },
              { value: 'officiel', label: 'Mon échéancier officiel (appels saisis seulement)' },
            ]}
            onChange={(v) => change({ schedule_source: v })}
          />
        )}
        {shown.has('quarterly') && (
          <SelectField
            label="Paiement des cotisations"
            value={form.quarterly ? 'quarterly' : 'monthly'}
            options={[
              { value: 'monthly', label: 'Mensuel' },
              { value: 'quarterly', label: 'Trimestriel (5 février, 5 mai, 5 août, 5 novembre)' },
            ]}
            onChange={(v) => change({ quarterly: v === 'quarterly' })}
          />
        )}
        {shown.has('payday') && (
          <SelectField
            label="Échéance de paiement"
            value={String(form.payday)}
            options={[
              { value: '5', label: 'Le 5 du mois' },
              { value: '20', label: 'Le 20 du mois' },
            ]}
            onChange={(v) => change({ payday: Number(v) })}
          />
        )}
      </div>
      {shown.has('acre_dates') && (
        <div class="form-grid">
          <DateField
            label="Début de l'ACRE"
            value={form.acre_start}
            onChange={(v) => change({ acre_start: v })}
            help={datedHelp('Laissez vide : par défaut, la date de création', status.acre_start)}
          />
          <DateField
            label="Fin de l'ACRE"
            value={form.acre_end}
            onChange={(v) => change({ acre_end: v })}
            help={datedHelp('Laissez vide : par défaut, douze mois après le début', status.acre_end)}
          />
        </div>
      )}
      <ErrorLine message={saving.error ?? activity.error} />
    </SectionCard>
  );
}
