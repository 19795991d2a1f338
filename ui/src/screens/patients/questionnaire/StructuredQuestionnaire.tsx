import '../../screens.css';
import { useId, useState } from 'preact/hooks';
import type { QuestionItem } from './content';
import {
  adaptWording,
  answerLimits,
  composeQuestionnaire,
  declaredRedFlags,
  findMotif,
  offeredMotifs,
  readNumberAnswer,
  subMotifKey,
  toggled,
  withAnswer,
  type AnswerValue,
  type Answers,
} from './questionnaire';

export interface QuestionFieldProps {
  item: QuestionItem;
  answers: Answers;
  sex: string;
  onAnswer: (key: string, value: AnswerValue | undefined) => void;
}

/** One question, drawn after its kind. */
export function QuestionField({ item, answers, sex, onAnswer }: QuestionFieldProps) {
  const id = useId();
  const label = adaptWording(item.label, sex);
  const value = answers[item.key];
  // A typed number outside the question's bounds: shown as typed with why, never stored.
  const [refusedNumber, setRefusedNumber] = useState<{ raw: string; why: string } | null>(null);

  switch (item.type) {
    case 'yes_no':
      return (
        <fieldset class="question" title={item.hint}>
          <legend>{label}</legend>
          <div class="question-choices">
            {(['yes', 'no'] as const).map((v) => (
              <label key={v} class="check">
                <input
                  type="radio"
                  name={id}
                  value={v}
                  checked={value === v}
                  onChange={() => onAnswer(item.key, v)}
                />
                {v === 'yes' ? 'Oui' : 'Non'}
              </label>
            ))}
            {(value === 'yes' || value === 'no') && (
              <button
                type="button"
                class="link-button small-link"
                onClick={(e) => {
                  // The button goes with the answer: the focus stays in the question, on its first choice.
                  e.currentTarget.closest('fieldset')?.querySelector('input')?.focus();
                  onAnswer(item.key, undefined);
                }}
              >
                Effacer
              </button>
            )}
          </div>
        </fieldset>
      );
    case 'multi': {
      const list = Array.isArray(value) ? value : [];
      const otherKey = `${item.key}_text`;
      const otherText = answers[otherKey];
      return (
        <fieldset class="question" title={item.hint}>
          <legend>{label}</legend>
          <div class="question-choices">
            {(item.options ?? []).map((o) => (
              <label key={o.value} class="check">
                <input
                  type="checkbox"
                  checked={list.includes(o.value)}
                  onChange={(e) => onAnswer(item.key, toggled(value, o.value, e.currentTarget.checked))}
                />
                {o.label}
              </label>
            ))}
          </div>
          {item.allowOtherText && list.includes('other') && (
            <input
              type="text"
              class="field-input"
              autoComplete="off"
              aria-label={`${label} : précisez`}
              maxLength={answerLimits.text}
              value={typeof otherText === 'string' ? otherText : ''}
              onInput={(e) => onAnswer(otherKey, e.currentTarget.value === '' ? undefined : e.currentTarget.value)}
            />
          )}
        </fieldset>
      );
    }
    case 'single':
      return (
        <div class="question field" title={item.hint}>
          <label class="field-label" for={id}>
            {label}
          </label>
          <select
            id={id}
            class="field-input"
            value={typeof value === 'string' ? value : ''}
            onChange={(e) => onAnswer(item.key, e.currentTarget.value === '' ? undefined : e.currentTarget.value)}
          >
            <option value="">Non précisé</option>
            {(item.options ?? []).map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
        </div>
      );
    case 'scale':
    case 'number': {
      const bounds = item.type === 'scale' ? ` (${item.min ?? 0} à ${item.max ?? 10})` : '';
      const min = item.type === 'scale' ? (item.min ?? 0) : item.min;
      const max = item.type === 'scale' ? (item.max ?? 10) : item.max;
      return (
        <div class="question field" title={item.hint}>
          <label class="field-label" for={id}>
            {label}
            {bounds}
          </label>
          <input
            id={id}
            type="number"
            class="field-input narrow-input"
            autoComplete="off"
            min={min}
            max={max}
            value={refusedNumber ? refusedNumber.raw : typeof value === 'number' ? String(value) : ''}
            aria-invalid={refusedNumber ? true : undefined}
            aria-describedby={refusedNumber ? `${id}-why` : undefined}
            onInput={(e) => {
              const input = e.currentTarget;
              // A number input reads "" while what is typed is not a number yet.
              if (input.value === '' && !input.validity.badInput) {
                setRefusedNumber(null);
                onAnswer(item.key, undefined);
                return;
              }
              const read = readNumberAnswer(input.value, min, max);
              if (typeof read === 'number') {
                setRefusedNumber(null);
                onAnswer(item.key, read);
              } else {
                setRefusedNumber({ raw: input.value, why: read });
              }
            }}
          />
          {refusedNumber && (
            <p id={`${id}-why`} role="alert" class="error-line">
              Non enregistré : {refusedNumber.why}
            </p>
          )}
        </div>
      );
    }
    case 'text':
      return (
        <div class="question field" title={item.hint}>
          <label class="field-label" for={id}>
            {label}
          </label>
          <textarea
            id={id}
            class="field-input"
            rows={2}
            autoComplete="off"
            maxLength={answerLimits.text}
            placeholder={item.placeholder}
            value={typeof value === 'string' ? value : ''}
            onInput={(e) => onAnswer(item.key, e.currentTarget.value === '' ? undefined : e.currentTarget.value)}
          />
        </div>
      );
    default:
      return null;
  }
}

export interface StructuredQuestionnaireProps {
  reasonCategory: string;
  answers: Answers;
  sex: string;
  onReasonChange: (value: string) => void;
  onAnswersChange: (answers: Answers) => void;
}

/** The motif, its red flags and its anamnesis sections. Holds no state: answers live in the consultation. */
export function StructuredQuestionnaire(props: StructuredQuestionnaireProps) {
  const { reasonCategory, answers, sex } = props;
  const motifId = useId();
  const subId = useId();
  const { main, redFlags, sections } = composeQuestionnaire(reasonCategory, answers);
  const declared = declaredRedFlags(redFlags, answers);
  const answer = (key: string, value: AnswerValue | undefined) => props.onAnswersChange(withAnswer(answers, key, value));
  const sub = answers[subMotifKey];

  return (
    <div class="questionnaire stack">
      <div class="field">
        <label class="field-label" for={motifId}>
          Motif de consultation (questionnaire)
        </label>
        <select
          id={motifId}
          class="field-input"
          value={reasonCategory}
          onChange={(e) => props.onReasonChange(e.currentTarget.value)}
        >
          <option value="">Choisir un motif</option>
          {/* A stored value outside the list stays selected rather than shown as another motif. */}
          {reasonCategory !== '' && !offeredMotifs.some((m) => m.value === reasonCategory) && (
            <option value={reasonCategory}>{findMotif(reasonCategory)?.label ?? reasonCategory}</option>
          )}
          {offeredMotifs.map((m) => (
            <option key={m.value} value={m.value}>
              {m.label}
            </option>
          ))}
        </select>
      </div>
      {reasonCategory !== '' && !main && (
        <p class="muted-text">Ce motif n'a pas de questionnaire dans cette version.</p>
      )}
      {main?.subMotifs && (
        <div class="field">
          <label class="field-label" for={subId}>
            Motif principal
          </label>
          <select
            id={subId}
            class="field-input"
            value={typeof sub === 'string' ? sub : ''}
            onChange={(e) => answer(subMotifKey, e.currentTarget.value === '' ? undefined : e.currentTarget.value)}
          >
            <option value="">Non précisé</option>
            {main.subMotifs.map((v) => (
              <option key={v} value={v}>
                {findMotif(v)?.label ?? v}
              </option>
            ))}
          </select>
        </div>
      )}
      {declared.length > 0 && (
        <div role="status" class="red-flag-box">
          <strong>Signaux de précaution déclarés :</strong>
          <ul>
            {declared.map((label) => (
              <li key={label}>{label}</li>
            ))}
          </ul>
        </div>
      )}
      {redFlags.length > 0 && (
        <fieldset class="question-group">
          <legend>Signaux de précaution</legend>
          {redFlags.map((item) => (
            <QuestionField key={item.key} item={item} answers={answers} sex={sex} onAnswer={answer} />
          ))}
        </fieldset>
      )}
      {sections.map((s) => (
        <fieldset key={s.key} class="question-group">
          <legend>{s.title}</legend>
          {s.questions.map((item) => (
            <QuestionField key={item.key} item={item} answers={answers} sex={sex} onAnswer={answer} />
          ))}
        </fieldset>
      ))}
    </div>
  );
}
