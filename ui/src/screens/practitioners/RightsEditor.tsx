import { useId } from 'preact/hooks';
import { HelpPopover } from '../../components/HelpPopover';
import { onRadioKey, radioTabIndex } from '../../components/radio';
import { SegmentedChoice } from '../../components/SegmentedChoice';
import { ofName } from '../../lib/format';
import type { Practitioner } from '../../commands/types';
import type { Option } from '../../lib/labels';
import {
  comptaScopeOptions,
  levelOptions,
  matchingPreset,
  notesLevel,
  notesRights,
  patientsScopeOptions,
  rightsPresets,
  rightsSummaryRows,
  type Rights,
} from './model';

/** One area: its label, optional help, and a group of radio buttons. */
export function RightsChoice(props: {
  label: string;
  help?: string;
  value: string;
  options: readonly Option[];
  onChange: (value: string) => void;
}) {
  return (
    <div class="rights-choice">
      <div class="rights-choice-head">
        <span class="rights-choice-label">{props.label}</span>
        {props.help && <HelpPopover text={props.help} label={`Aide : ${props.label}`} />}
      </div>
      <SegmentedChoice label={props.label} value={props.value} options={props.options} onChange={props.onChange} />
    </div>
  );
}

/** The preset cards and one choice per area; `onChange` receives only the values that change. */
export function RightsEditor(props: { rights: Rights; onChange: (partial: Partial<Rights>) => void }) {
  const { rights, onChange } = props;
  const preset = matchingPreset(rights);
  const presetIndex = rightsPresets.findIndex((p) => p.id === preset?.id);
  const choosePreset = (i: number) => onChange({ ...rightsPresets[i].rights });
  const headingId = useId();
  return (
    <div class="stack">
      <div class="stack-tight">
        <h4 id={headingId}>Profil type</h4>
        <div role="radiogroup" aria-labelledby={headingId} class="preset-row">
          {rightsPresets.map((p, i) => (
            <button
              key={p.id}
              type="button"
              role="radio"
              aria-checked={i === presetIndex}
              tabIndex={radioTabIndex(i, presetIndex)}
              class="choice-card preset-card"
              onClick={() => choosePreset(i)}
              onKeyDown={(e) => onRadioKey(e, i, choosePreset)}
            >
              <span class="choice-label">{p.label}</span>
            </button>
          ))}
        </div>
        {preset === null && <p class="muted-text">Accès personnalisés : réglés à la main ci-dessous.</p>}
      </div>
      <div class="rights-box">
        <h4>Détail des accès</h4>
        <RightsChoice
          label="Dossiers patients des autres"
          help="Il écrit toujours dans ses propres dossiers. Lecture seule : il lit aussi ceux des autres. Modification : il les modifie aussi."
          value={rights.patients_scope}
          options={patientsScopeOptions}
          onChange={(v) => onChange({ patients_scope: v })}
        />
        {rights.patients_scope !== 'own' && (
          <RightsChoice
            label="Notes des autres praticiens"
            help="Les consultations faites par un autre dans ces dossiers. Lecture seule : il les lit. Modification : il peut aussi les corriger et les supprimer."
            value={notesLevel(rights)}
            options={levelOptions}
            onChange={(v) => onChange(notesRights(v))}
          />
        )}
        <RightsChoice
          label="Agenda des autres"
          value={rights.agenda_scope}
          options={levelOptions}
          onChange={(v) => onChange({ agenda_scope: v })}
        />
        <RightsChoice
          label="Comptabilité"
          value={rights.compta_scope}
          options={comptaScopeOptions}
          onChange={(v) => onChange({ compta_scope: v })}
        />
        <RightsChoice
          label="Carnet de contacts des autres"
          help="Il a toujours son propre carnet, que les autres ne voient pas. Lecture seule : il consulte aussi ceux des autres. Modification : il les modifie aussi."
          value={rights.contacts_scope}
          options={levelOptions}
          onChange={(v) => onChange({ contacts_scope: v })}
        />
        <RightsChoice
          label="Modèles de texte des autres"
          help="Il a toujours ses propres modèles, que les autres ne voient pas. Lecture seule : il utilise aussi ceux des autres. Modification : il les modifie aussi."
          value={rights.templates_scope}
          options={levelOptions}
          onChange={(v) => onChange({ templates_scope: v })}
        />
      </div>
    </div>
  );
}

export function RightsSummary(props: { practitioner: Practitioner }) {
  return (
    <dl class="rights-summary" aria-label={`Accès ${ofName(props.practitioner.display_name)}`}>
      {rightsSummaryRows(props.practitioner).map(([label, value]) => (
        <div key={label}>
          <dt>{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}
