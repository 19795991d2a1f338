import { describe, expect, it } from 'vitest';
import { questionnaireMotifs } from './content';
import {
  adaptWording,
  composeQuestionnaire,
  declaredRedFlags,
  feminineForm,
  findMotif,
  motifLabels,
  offeredMotifs,
  parseTriageAnswers,
  serializeTriageAnswers,
  toggled,
  withAnswer,
} from './questionnaire';

describe('the content', () => {
  const items = questionnaireMotifs.flatMap((m) => [...m.redFlags, ...m.anamnesis.flatMap((s) => s.questions)]);

  it('has 20 motifs, 17 offered in order, the three pregnancy motifs hidden with the 15 sub-motifs', () => {
    expect(questionnaireMotifs).toHaveLength(20);
    expect(offeredMotifs.map((m) => m.label)).toHaveLength(17);
    expect(offeredMotifs[0].label).toBe('Douleur bas du dos / lombalgie');
    expect(offeredMotifs.at(-1)!.label).toBe('Autre motif');
    const hidden = questionnaireMotifs.filter((m) => m.hidden);
    expect(hidden.map((m) => m.value)).toEqual(['grossesse', 'postpartum', 'grossesse_postpartum']);
    for (const m of hidden) {
      expect(m.subMotifs).toHaveLength(15);
      for (const sub of m.subMotifs!) expect(findMotif(sub)?.hidden).toBeUndefined();
    }
    expect(Object.keys(motifLabels)).toHaveLength(20);
  });

  it('uses 50 red-flag keys, all yes/no, and keys of the stored vocabulary only', () => {
    const flags = new Set(questionnaireMotifs.flatMap((m) => m.redFlags.map((f) => f.key)));
    expect(flags.size).toBe(50);
    for (const m of questionnaireMotifs) for (const f of m.redFlags) expect([f.key, f.type]).toEqual([f.key, 'yes_no']);
    for (const item of items) {
      expect(item.key).toMatch(/^(rf|ax)_[a-z0-9_]+$/);
      for (const o of item.options ?? []) expect(o.value).toMatch(/^[a-z0-9_]+$/);
    }
  });

  it('keeps keys unique within a motif red flags and within a section; scales run from 0 to 10', () => {
    for (const m of questionnaireMotifs) {
      expect(new Set(m.redFlags.map((f) => f.key)).size).toBe(m.redFlags.length);
      expect(new Set(m.anamnesis.map((s) => s.key)).size).toBe(m.anamnesis.length);
      for (const s of m.anamnesis) expect(new Set(s.questions.map((q) => q.key)).size).toBe(s.questions.length);
    }
    for (const item of items.filter((i) => i.type === 'scale')) expect([item.min, item.max]).toEqual([0, 10]);
    for (const item of items.filter((i) => i.type === 'single' || i.type === 'multi')) {
      expect(item.options!.length).toBeGreaterThan(1);
    }
  });

  it('asks for a precision on "other" exactly where the vocabulary has one', () => {
    const withText = [...new Set(items.filter((i) => i.allowOtherText).map((i) => i.key))].sort();
    expect(withText).toEqual(['ax_birth_context', 'ax_child_motif', 'ax_impact', 'ax_session_goal', 'ax_treatments']);
  });
});

describe('composeQuestionnaire', () => {
  it('shows lombalgie with 6 red flags and its first section without the body map', () => {
    const c = composeQuestionnaire('lombalgie', {});
    expect(c.redFlags).toHaveLength(6);
    expect(c.sections[0].title).toBe('Description de la douleur');
    expect(c.sections[0].questions.map((q) => q.key)).toEqual(['ax_intensity', 'ax_pain_distribution', 'ax_pain_quality']);
  });

  it.each([
    ['bilan_preventif', 0, ['Motivation et contexte', 'Impact & objectif', 'Informations complémentaires']],
    ['stress_sommeil', 5, ['Votre situation']],
  ])('%s', (motif, flags, titles) => {
    const c = composeQuestionnaire(motif, {});
    expect(c.redFlags).toHaveLength(flags);
    expect(c.sections.map((s) => s.title)).toEqual(titles);
  });

  it('leaves the abdomen map out of the digestive section', () => {
    const [first] = composeQuestionnaire('digestif', {}).sections;
    expect(first.title).toBe('Type de gêne');
    expect(first.questions).toHaveLength(3);
  });

  it('adds a sub-motif to a pregnancy motif without repeating its red flags or sections', () => {
    const alone = composeQuestionnaire('grossesse', {});
    expect(alone.redFlags.map((f) => f.key)).toEqual(['rf_bleeding', 'rf_fever', 'rf_baby_movement']);
    expect(alone.sections[0].title).toBe('Contexte');
    const c = composeQuestionnaire('grossesse', { ax_gp_sub_motif: 'lombalgie' });
    expect(c.sub?.value).toBe('lombalgie');
    expect(c.redFlags.map((f) => f.key)).toEqual([
      'rf_bleeding', 'rf_fever', 'rf_baby_movement', 'rf_weight_loss', 'rf_night_pain', 'rf_trauma', 'rf_saddle',
      'rf_leg_weakness',
    ]);
    // The pregnancy wording of the shared fever question stays.
    expect(c.redFlags[1].label).toBe('Fièvre ?');
    expect(c.sections.map((s) => s.key)).toEqual([
      'context', 'treatments_exams', 'impact', 'additional_context', 'description', 'history', 'pain_behavior', 'specific',
    ]);
  });

  it('ignores a sub-motif answer on a motif that has none, and an unknown motif shows nothing', () => {
    expect(composeQuestionnaire('genou', { ax_gp_sub_motif: 'lombalgie' }).sub).toBeNull();
    expect(composeQuestionnaire('venu_dailleurs', {})).toEqual({ main: null, sub: null, redFlags: [], sections: [] });
  });

  it('lists the red flags answered yes by their label', () => {
    const { redFlags } = composeQuestionnaire('lombalgie', {});
    expect(declaredRedFlags(redFlags, { rf_fever: 'yes', rf_trauma: 'no', rf_saddle: 'yes', ax_since: 'yes' })).toEqual([
      'Fièvre associée ?',
      'Perte de sensibilité au périnée ou troubles urinaires/fécaux ?',
    ]);
  });
});

describe('wording by sex', () => {
  it.each([
    ['Vous êtes-vous senti(e) mieux ?', 'M', 'Vous êtes-vous senti mieux ?'],
    ['Vous êtes-vous senti(e) mieux ?', 'F', 'Vous êtes-vous sentie mieux ?'],
    ['Êtes-vous anxieux(se) ?', 'F', 'Êtes-vous anxieuse ?'],
    ['Êtes-vous inquiet(ète) ?', 'F', 'Êtes-vous inquiète ?'],
    ['Êtes-vous inquiet(ète) ?', 'M', 'Êtes-vous inquiet ?'],
    ['Êtes-vous sportif(ve) ?', 'F', 'Êtes-vous sportive ?'],
    ['Premier(ère) épisode ?', 'F', 'Première épisode ?'],
    ['Vous êtes-vous senti(e) mieux ?', 'autre', 'Vous êtes-vous senti(e) mieux ?'],
    ['Vous êtes-vous senti(e) mieux ?', '', 'Vous êtes-vous senti(e) mieux ?'],
    ['Intensité de votre douleur', 'F', 'Intensité de votre douleur'],
  ])('%s for %j', (label, sex, expected) => {
    expect(adaptWording(label, sex)).toBe(expected);
  });

  it('leaves plural markers as written for every sex', () => {
    const label = 'Motif(s) principal(aux) de consultation';
    expect(adaptWording(label, 'F')).toBe(label);
    expect(adaptWording(label, 'M')).toBe(label);
  });

  it('appends any other suffix', () => {
    expect(feminineForm('reposé', 'e')).toBe('reposée');
    expect(feminineForm('heureux', 'se')).toBe('heureuse');
  });
});

describe('answers', () => {
  it('writes compact JSON without empty answers, keys in the order they first came', () => {
    let a = withAnswer({}, 'rf_fever', 'yes');
    a = withAnswer(a, 'ax_intensity', 6);
    a = withAnswer(a, 'ax_onset_context', '');
    a = withAnswer(a, 'ax_treatments', []);
    a = withAnswer(a, 'rf_fever', 'no');
    expect(serializeTriageAnswers(a)).toBe('{"rf_fever":"no","ax_intensity":6}');
    a = withAnswer(a, 'rf_fever', undefined);
    a = withAnswer(a, 'rf_fever', 'yes');
    expect(serializeTriageAnswers(a)).toBe('{"ax_intensity":6,"rf_fever":"yes"}');
  });

  it.each([
    ['', {}],
    ['{}', {}],
    ['pas du json', {}],
    ['[1,2]', {}],
    ['42', {}],
    ['null', {}],
    ['{"ax_since":"1_3m"}', { ax_since: '1_3m' }],
  ])('reads %j', (text, answers) => {
    expect(parseTriageAnswers(text)).toEqual(answers);
  });

  it('ticks in order and unticks one value', () => {
    let list = toggled(undefined, 'rest', true);
    list = toggled(list, 'other', true);
    list = toggled(list, 'meds', true);
    expect(list).toEqual(['rest', 'other', 'meds']);
    expect(toggled(list, 'other', false)).toEqual(['rest', 'meds']);
  });
});
