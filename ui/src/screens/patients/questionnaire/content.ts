// The fixed content of the structured questionnaire: the motifs, their red
// flags and their anamnesis sections. Keys and option values are what
// `triage_answers` stores; they must never change.

export type ItemKind = 'yes_no' | 'single' | 'multi' | 'scale' | 'number' | 'text' | 'body_map' | 'abdomen_map';

export interface ItemOption {
  value: string;
  label: string;
}

export interface QuestionItem {
  key: string;
  label: string;
  type: ItemKind;
  options?: readonly ItemOption[];
  min?: number;
  max?: number;
  /** Shown as the tooltip of the whole field. */
  hint?: string;
  placeholder?: string;
  /** A precision input under the key + "_text" while "other" is ticked. */
  allowOtherText?: boolean;
}

export interface QuestionSection {
  key: string;
  title: string;
  questions: readonly QuestionItem[];
}

export interface Motif {
  value: string;
  label: string;
  redFlags: readonly QuestionItem[];
  anamnesis: readonly QuestionSection[];
  hidden?: boolean;
  subMotifs?: readonly string[];
}

// Options are written "value:label" to keep the tables readable.
const opts = (...pairs: string[]): ItemOption[] =>
  pairs.map((p) => {
    const cut = p.indexOf(':');
    return { value: p.slice(0, cut), label: p.slice(cut + 1) };
  });

const yesNo = (key: string, label: string): QuestionItem => ({ key, label, type: 'yes_no' });
const single = (key: string, label: string, options: ItemOption[]): QuestionItem => ({ key, label, type: 'single', options });
const multi = (key: string, label: string, options: ItemOption[], allowOtherText = false): QuestionItem => ({
  key,
  label,
  type: 'multi',
  options,
  ...(allowOtherText ? { allowOtherText } : {}),
});
const text = (key: string, label: string, placeholder?: string): QuestionItem => ({
  key,
  label,
  type: 'text',
  ...(placeholder ? { placeholder } : {}),
});
const yesNoUnknown = opts('yes:Oui', 'no:Non', 'unknown:Je ne sais pas');

// Red flags. A key keeps its answer across motifs; some motifs word it their own way.
const redFlagLabels: Record<string, string> = {
  rf_fever: 'Fièvre associée ?',
  rf_weight_loss: 'Perte de poids récente inexpliquée ?',
  rf_night_pain: 'Douleur nocturne constante (qui réveille la nuit) ?',
  rf_saddle: 'Perte de sensibilité au périnée ou troubles urinaires/fécaux ?',
  rf_head_trauma: 'Choc à la tête ou accident récent (coup du lapin) ?',
  rf_arm_weakness: 'Faiblesse ou fourmillements persistants dans un bras ?',
  rf_chest: 'Douleur dans la poitrine, essoufflement ou palpitations ?',
  rf_ct_squeeze: 'Douleur en étau ou sensation de serrement dans la poitrine ?',
  rf_ct_radiation: 'Douleur qui irradie vers le bras gauche, la mâchoire ou le dos ?',
  rf_ct_breathless: 'Essoufflement inhabituel, au repos ou au moindre effort ?',
  rf_ct_malaise: 'Malaise, sueurs ou nausées avec la douleur ?',
  rf_ct_sudden: 'Douleur apparue brutalement et très intense ?',
  rf_ct_trauma: 'Choc ou chute récente sur le thorax ?',
  rf_ct_fever_blood: 'Fièvre, toux ou crachats de sang ?',
  rf_ct_calf: "Douleur, gonflement ou rougeur d'un mollet ?",
  rf_thunderclap: 'Apparition soudaine et explosive (« la pire de votre vie ») ?',
  rf_fever_neck: 'Fièvre avec raideur de la nuque ?',
  rf_recent_trauma: 'Choc à la tête récent ?',
  rf_tmj_fever: 'Fièvre avec la douleur de la mâchoire ?',
  rf_tmj_swelling: 'Gonflement du visage, de la joue ou sous la mâchoire ?',
  rf_tmj_breathing: 'Difficulté à respirer ou à avaler ?',
  rf_tmj_lockjaw:
    'Depuis peu, êtes-vous presque incapable d\'ouvrir ou de fermer la bouche, ou cette difficulté s\'aggrave-t-elle rapidement ?',
  rf_tmj_trauma: 'Choc ou chute récente sur le visage ou la mâchoire ?',
  rf_tmj_cardiac: "Douleur de la mâchoire à l'effort, avec une oppression dans la poitrine ?",
  rf_tmj_neuro: 'Engourdissement du visage, troubles de la vue ou de la parole ?',
  rf_tmj_weight_loss: 'Perte de poids récente inexpliquée ?',
  rf_deformity: 'Déformation visible, gonflement important ou impossibilité de bouger ?',
  rf_weight_bear: "Impossible de prendre appui sur la jambe ?",
  rf_locking: 'Le genou se bloque-t-il sans pouvoir se déplier ?',
  rf_swelling: 'Gonflement important et rapide du genou ?',
  rf_bleeding: 'Saignements ou pertes inhabituelles ?',
  rf_baby_movement: 'Diminution nette des mouvements du bébé ?',
  rf_child_fever: 'Fièvre (38 °C ou plus), surtout avant 3 mois ?',
  rf_child_breathing: 'Respiration difficile, rapide ou bruyante ?',
  rf_child_feeding: 'Refus de boire ou de téter ?',
  rf_child_drowsy: 'Somnolence inhabituelle ou bébé difficile à réveiller ?',
  rf_child_crying: 'Pleurs inhabituels, aigus ou impossibles à calmer ?',
  rf_child_vomit: 'Vomissements répétés ou en jet ?',
  rf_child_diapers: 'Nettement moins de couches mouillées ?',
  rf_child_color: 'Teint pâle, gris ou bleuté ?',
  rf_child_seizure: 'Convulsions ou mouvements anormaux ?',
  rf_blood_stool: 'Sang dans les selles ou selles noires ?',
  rf_severe_pain: "Douleur du ventre intense ou qui s'aggrave vite ?",
  rf_mood: 'Idées noires ou détresse importante ?',
  rf_severe_fatigue: 'Fatigue intense qui empêche les activités du quotidien ?',
  rf_fever_sweat: 'Fièvre ou sueurs nocturnes ?',
  rf_syncope: 'Malaises ou pertes de connaissance ?',
};

/** The red flags of a motif, in order; `own` words some of them for this motif. */
function flags(keys: string[], own: Record<string, string> = {}): QuestionItem[] {
  return keys.map((key) => {
    const label = own[key] ?? redFlagLabels[key];
    if (label === undefined) throw new Error(`red flag ${key} has no wording`);
    return yesNo(key, label);
  });
}

// Common sections.

const description: QuestionSection = {
  key: 'description',
  title: 'Description de la douleur',
  questions: [
    { key: 'ax_pain_zones', label: 'Localisez votre douleur sur le schéma', type: 'body_map' },
    {
      key: 'ax_intensity',
      label: 'Intensité de votre douleur',
      type: 'scale',
      min: 0,
      max: 10,
      hint:
        "Notez l'intensité de votre douleur au moment où elle est présente, pas à l'instant actuel si vous ne souffrez pas en ce moment.\n\n" +
        '0 aucune douleur et 10 la pire douleur imaginable',
    },
    multi(
      'ax_pain_distribution',
      'Comment se présente votre douleur ?',
      opts('diffuse:Zone étendue, mal délimitée', 'focal:Point précis', 'band:En barre', 'radiating:En trajet'),
    ),
    multi(
      'ax_pain_quality',
      'Comment décririez-vous votre douleur ?',
      opts(
        'tension:Tension / raideur',
        'pulling:Tiraillement',
        'aching:Courbature / douleur sourde',
        'stabbing:Pointe / piqûre',
        'pressure:Lourdeur / pression',
        'throbbing:Battement / pulsation',
        'other:Autre',
      ),
    ),
  ],
};

const history: QuestionSection = {
  key: 'history',
  title: 'Histoire de la douleur',
  questions: [
    single(
      'ax_since',
      'Depuis quand avez-vous mal ?',
      opts("lt_1w:Moins d'une semaine", '1w_1m:1 semaine à 1 mois', '1_3m:1 à 3 mois', 'gt_3m:Plus de 3 mois'),
    ),
    single(
      'ax_onset',
      'Comment est apparue la douleur ?',
      opts('sudden:Brutalement', 'progressive:Progressivement', 'unknown:Je ne sais pas'),
    ),
    text('ax_onset_context', 'Dans quelle circonstance ?', 'Ex : en se penchant en avant, après une chute, je ne sais pas…'),
    yesNo('ax_prior_episode', 'Avez-vous déjà connu cette douleur auparavant ?'),
  ],
};

const painBehavior: QuestionSection = {
  key: 'pain_behavior',
  title: 'Comportement de la douleur',
  questions: [
    single(
      'ax_evolution',
      'Comment la situation évolue-t-elle ?',
      opts("better:S'améliore", "worse:S'aggrave", 'stable:Stable', 'fluctuating:Variable / fluctuante'),
    ),
    multi(
      'ax_pain_timing',
      'À quel moment ou dans quelle situation la douleur est-elle surtout présente ?',
      opts(
        'morning:Le matin',
        'night:La nuit',
        'evening:En fin de journée',
        'after_effort:Après un effort',
        'none:Pas de moment particulier',
        'variable:Cela varie selon les jours',
        'unknown:Je ne sais pas',
      ),
    ),
    single(
      'ax_frequency',
      'À quelle fréquence ressentez-vous vos symptômes ?',
      opts(
        'constant:En permanence',
        'daily:Plusieurs fois par jour',
        'weekly:Quelques fois par semaine',
        'occasional:Occasionnellement',
      ),
    ),
    text('ax_aggravating_factors', "Qu'est-ce qui les aggrave ou les déclenche ?", 'Mouvements, positions, activités…'),
    text('ax_relieving_factors', "Qu'est-ce qui vous soulage ?", 'Repos, chaleur, étirements…'),
  ],
};

const treatmentsExams: QuestionSection = {
  key: 'treatments_exams',
  title: 'Traitements & examens',
  questions: [
    multi(
      'ax_treatments',
      "Qu'avez-vous déjà essayé ?",
      opts(
        'rest:Repos',
        'meds:Médicaments',
        'physio:Kinésithérapie',
        'osteo:Ostéopathie',
        'exercises:Exercices / étirements',
        'other:Autre',
      ),
      true,
    ),
    multi(
      'ax_exams',
      'Avez-vous déjà passé un examen en lien avec cette douleur ?',
      opts(
        'none:Non, aucun examen',
        'xray:Radiographie',
        'ultrasound:Échographie',
        'scanner:Scanner',
        'mri:IRM',
        'blood_test:Prise de sang',
        'other_exam:Autre examen',
      ),
    ),
  ],
};

const impact: QuestionSection = {
  key: 'impact',
  title: 'Impact & objectif',
  questions: [
    multi(
      'ax_impact',
      'Quel est l\'impact sur votre quotidien ?',
      opts(
        'sleep:Sommeil',
        'work:Travail',
        'sport:Sport / activité physique',
        'daily:Gestes du quotidien',
        'morale:Moral / fatigue',
        'none:Aucun impact important',
        'other:Autre',
      ),
      true,
    ),
    multi(
      'ax_session_goal',
      'Quel est votre objectif pour cette consultation ?',
      opts(
        'pain_relief:Soulager la douleur',
        'mobility:Bouger plus facilement',
        'resume_activity:Reprendre une activité',
        'sleep:Mieux dormir',
        'understand:Comprendre et être rassuré',
        'prevent_recurrence:Limiter les récidives',
        'other:Autre',
      ),
      true,
    ),
  ],
};

const additionalContext: QuestionSection = {
  key: 'additional_context',
  title: 'Informations complémentaires',
  questions: [
    text(
      'ax_additional_context',
      'Y a-t-il autre chose que vous souhaiteriez porter à la connaissance de votre praticien ?',
      "Tout élément important qui n'aurait pas été abordé…",
    ),
  ],
};

/** The sections of the pain motifs around their own one. */
const painSections = (specific: QuestionSection): QuestionSection[] => [
  description,
  history,
  painBehavior,
  specific,
  treatmentsExams,
  impact,
  additionalContext,
];

const specific = (title: string, questions: QuestionItem[]): QuestionSection => ({ key: 'specific', title, questions });

const context = (questions: QuestionItem[]): QuestionSection => ({ key: 'context', title: 'Contexte', questions });
const pregnancySections = (ctx: QuestionSection): QuestionSection[] => [ctx, treatmentsExams, impact, additionalContext];

const recentBirth = yesNo('ax_recent_birth', 'Accouchement récent (< 3 mois) ?');

const subMotifs = [
  'lombalgie', 'sciatique', 'cervicalgie', 'dorsalgie', 'costalgie_thoracalgie', 'cephalees', 'epaule',
  'coude_poignet_main', 'bassin_hanche', 'genou', 'cheville_pied', 'digestif', 'stress_sommeil', 'bilan_preventif',
  'autre',
] as const;

const common = ['rf_fever', 'rf_weight_loss', 'rf_night_pain'];

export const questionnaireMotifs: readonly Motif[] = [
  {
    value: 'lombalgie',
    label: 'Douleur bas du dos / lombalgie',
    redFlags: flags([...common, 'rf_trauma', 'rf_saddle', 'rf_leg_weakness'], {
      rf_trauma: 'Traumatisme violent récent (chute, accident) ?',
      rf_leg_weakness: 'Faiblesse motrice dans une jambe ?',
    }),
    anamnesis: painSections(
      specific('Spécifique au bas du dos', [
        yesNo('ax_leg_radiation', 'La douleur descend-elle dans la jambe ?'),
        yesNo('ax_lumbar_block', 'Avez-vous déjà eu un blocage du bas du dos (« tour de reins ») ?'),
        yesNo('ax_sitting_aggravates', 'La position assise prolongée aggrave-t-elle la douleur ?'),
      ]),
    ),
  },
  {
    value: 'sciatique',
    label: 'Douleur qui descend dans la jambe',
    redFlags: flags([...common, 'rf_saddle', 'rf_leg_weakness'], {
      rf_leg_weakness: 'Faiblesse motrice (pied tombant, difficulté à monter les escaliers) ?',
    }),
    anamnesis: painSections(
      specific('Trajet de la douleur', [
        multi('ax_path', 'Par où passe la douleur ?', opts('front_thigh:Devant de la cuisse', 'back_thigh:Arrière de la cuisse')),
        single(
          'ax_pain_origin',
          "D'où part la douleur ?",
          opts('low_back:Bas du dos', 'buttock:Fesse', 'hip:Hanche', 'thigh:Cuisse', 'unknown:Je ne sais pas'),
        ),
        single(
          'ax_pain_extent',
          "Jusqu'où descend la douleur ?",
          opts(
            'buttock_only:Fesse seulement',
            'thigh:Cuisse',
            'knee:Genou',
            'calf:Mollet',
            'foot_toes:Pied / orteils',
            'unknown:Je ne sais pas',
          ),
        ),
      ]),
    ),
  },
  {
    value: 'cervicalgie',
    label: 'Douleur cervicale / nuque / torticolis',
    redFlags: flags([...common, 'rf_head_trauma', 'rf_neuro', 'rf_arm_weakness'], {
      rf_neuro: "Vertiges, troubles visuels ou pertes d'équilibre ?",
    }),
    anamnesis: painSections(
      specific('Spécifique aux cervicales', [
        yesNo('ax_arm_radiation', 'La douleur descend-elle dans le bras ?'),
        yesNo('ax_arm_sensation', 'Ressentez-vous des fourmillements ou un engourdissement dans le bras ou la main ?'),
        yesNo('ax_motion_limit', 'Avez-vous du mal à tourner la tête ?'),
      ]),
    ),
  },
  {
    value: 'dorsalgie',
    label: 'Douleur dorsale / entre les omoplates',
    redFlags: flags([...common, 'rf_chest', 'rf_trauma'], { rf_trauma: 'Traumatisme récent ?' }),
    anamnesis: painSections(
      specific('Contexte', [
        yesNo('ax_breathing', 'La douleur augmente-t-elle quand vous respirez profondément ?'),
        yesNo('ax_posture', 'Restez-vous longtemps dans la même position (écran, conduite…) ?'),
      ]),
    ),
  },
  {
    value: 'costalgie_thoracalgie',
    label: 'Douleur de côtes / thorax',
    redFlags: flags([
      'rf_ct_squeeze', 'rf_ct_radiation', 'rf_ct_breathless', 'rf_ct_malaise', 'rf_ct_sudden', 'rf_ct_trauma',
      'rf_ct_fever_blood', 'rf_ct_calf',
    ]),
    anamnesis: painSections(
      specific('Spécifique aux côtes / thorax', [
        yesNo('ax_ct_breathing', "La douleur augmente-t-elle quand vous respirez, toussez ou éternuez ?"),
        single(
          'ax_ct_side',
          'De quel côté se situe la douleur ?',
          opts('left:À gauche', 'right:À droite', 'both:Des deux côtés', 'sternum:Au niveau du sternum'),
        ),
      ]),
    ),
  },
  {
    value: 'cephalees',
    label: 'Maux de tête / migraines',
    redFlags: flags(['rf_thunderclap', 'rf_fever_neck', 'rf_neuro', 'rf_recent_trauma'], {
      rf_neuro: "Troubles visuels, troubles de la parole ou faiblesse d'un côté ?",
    }),
    anamnesis: painSections(
      specific('Caractéristiques', [
        multi('ax_sensitivity', 'Sensibilité à :', opts('light:La lumière', 'noise:Le bruit', 'smell:Les odeurs')),
        yesNo(
          'ax_hormonal_treatment',
          'Prenez-vous un traitement hormonal (pilule, stérilet hormonal, traitement de la ménopause) ?',
        ),
        yesNo('ax_aura', 'Avez-vous des troubles visuels juste avant le mal de tête (aura) ?'),
      ]),
    ),
  },
  {
    value: 'machoire',
    label: 'Douleur de la mâchoire',
    redFlags: flags([
      'rf_tmj_fever', 'rf_tmj_swelling', 'rf_tmj_breathing', 'rf_tmj_lockjaw', 'rf_tmj_trauma', 'rf_tmj_cardiac',
      'rf_tmj_neuro', 'rf_tmj_weight_loss',
    ]),
    anamnesis: painSections(
      specific('Spécifique à la mâchoire', [
        yesNo('ax_tmj_dental_appliance', 'Portez-vous un appareil dentaire ou une gouttière ?'),
        single(
          'ax_tmj_breathing_mode',
          'Respirez-vous plutôt par la bouche ou par le nez ?',
          opts('buccal:Par la bouche', 'nasal:Par le nez', 'mixed:Les deux', 'unknown:Je ne sais pas'),
        ),
        single(
          'ax_tmj_chewing_side',
          'De quel côté mâchez-vous plutôt ?',
          opts('left:À gauche', 'right:À droite', 'unknown:Je ne sais pas'),
        ),
        single('ax_tmj_sleep_apnea', 'Vous a-t-on parlé de ronflements ou d\'apnées du sommeil ?', yesNoUnknown),
        single('ax_tmj_allergy_rhinitis', "Avez-vous souvent des allergies ou le nez bouché ?", yesNoUnknown),
        single('ax_tmj_bruxism', 'Serrez-vous ou grincez-vous des dents ?', yesNoUnknown),
        single(
          'ax_tmj_morning_fatigue',
          'Au réveil, vous sentez-vous fatigué(e) ?',
          opts('none:Pas du tout', 'mild:Un peu', 'moderate:Assez', 'severe:Beaucoup'),
        ),
        multi(
          'ax_tmj_noise',
          'Votre mâchoire fait-elle du bruit ?',
          opts(
            'clicking:Claquement',
            'popping:Craquement',
            'grinding:Frottement',
            'none:Aucun bruit',
            'unknown:Je ne sais pas',
          ),
        ),
      ]),
    ),
  },
  {
    value: 'epaule',
    label: 'Douleur épaule / bras',
    redFlags: flags([...common, 'rf_deformity', 'rf_trauma'], {
      rf_trauma: "Traumatisme récent (chute sur l'épaule) ?",
    }),
    anamnesis: painSections(
      specific("Mobilité de l'épaule", [
        yesNo('ax_overhead', 'Avez-vous du mal à lever le bras au-dessus de la tête ?'),
        yesNo('ax_night_side', 'La douleur vous empêche-t-elle de dormir sur ce côté ?'),
        yesNo('ax_shoulder_click', "Sentez-vous un ressaut ou un claquement dans l'épaule ?"),
        yesNo('ax_shoulder_repetitive', 'Faites-vous des gestes répétés les bras en l\'air (travail, sport) ?'),
        yesNo('ax_shoulder_instability', "Avez-vous l'impression que l'épaule se déboîte ?"),
      ]),
    ),
  },
  {
    value: 'coude_poignet_main',
    label: 'Douleur coude / poignet / main',
    redFlags: flags([...common, 'rf_deformity', 'rf_neuro'], {
      rf_neuro: 'Engourdissement persistant ou perte de force ?',
    }),
    anamnesis: painSections(
      specific('Précisions', [
        single('ax_zone', 'Où se situe la douleur ?', opts('elbow:Coude', 'wrist:Poignet', 'hand:Main')),
        yesNo('ax_repetitive', 'Faites-vous des gestes répétitifs (clavier, outils, sport de raquette) ?'),
      ]),
    ),
  },
  {
    value: 'bassin_hanche',
    label: 'Douleur bassin / hanche',
    redFlags: flags([...common, 'rf_trauma', 'rf_weight_bear'], { rf_trauma: 'Chute ou traumatisme récent ?' }),
    anamnesis: painSections(
      specific('Précisions', [
        yesNo('ax_walking', 'La marche est-elle douloureuse ?'),
        yesNo('ax_groin', "Avez-vous mal au pli de l'aine ?"),
      ]),
    ),
  },
  {
    value: 'genou',
    label: 'Douleur genou',
    redFlags: flags([...common, 'rf_trauma', 'rf_locking', 'rf_swelling'], {
      rf_trauma: 'Traumatisme récent (entorse, choc) ?',
    }),
    anamnesis: painSections(
      specific('Précisions', [
        yesNo('ax_instability', 'Votre genou se dérobe-t-il ?'),
        yesNo('ax_stairs', 'Les escaliers sont-ils douloureux ?'),
      ]),
    ),
  },
  {
    value: 'cheville_pied',
    label: 'Douleur cheville / pied',
    redFlags: flags([...common, 'rf_trauma', 'rf_weight_bear'], { rf_trauma: 'Entorse ou traumatisme récent ?' }),
    anamnesis: painSections(
      specific('Précisions', [
        yesNo('ax_swelling', 'La cheville ou le pied gonfle-t-il ?'),
        yesNo('ax_morning', 'La douleur est-elle plus forte aux premiers pas du matin ?'),
      ]),
    ),
  },
  {
    value: 'grossesse',
    label: 'Grossesse',
    hidden: true,
    subMotifs,
    redFlags: flags(['rf_bleeding', 'rf_fever', 'rf_baby_movement'], { rf_fever: 'Fièvre ?' }),
    anamnesis: pregnancySections(context([{ key: 'ax_week', label: 'Semaine de grossesse', type: 'number' }])),
  },
  {
    value: 'postpartum',
    label: 'Post-partum',
    hidden: true,
    subMotifs,
    redFlags: flags(['rf_bleeding', 'rf_fever'], { rf_fever: 'Fièvre ?' }),
    anamnesis: pregnancySections(
      context([{ key: 'ax_week', label: "Nombre de semaines depuis l'accouchement", type: 'number' }, recentBirth]),
    ),
  },
  {
    value: 'grossesse_postpartum',
    label: 'Grossesse / post-partum',
    hidden: true,
    subMotifs,
    redFlags: flags(['rf_bleeding', 'rf_fever', 'rf_baby_movement'], {
      rf_fever: 'Fièvre ?',
      rf_baby_movement: 'Diminution nette des mouvements du bébé (si grossesse) ?',
    }),
    anamnesis: pregnancySections(
      context([
        single('ax_phase', 'Vous êtes…', opts('pregnant:Enceinte', "postpartum:Après l'accouchement")),
        { key: 'ax_week', label: "Semaine de grossesse (ou semaines depuis l'accouchement)", type: 'number' },
        recentBirth,
      ]),
    ),
  },
  {
    value: 'nourrisson_enfant',
    label: 'Nourrisson',
    redFlags: flags([
      'rf_child_fever', 'rf_child_breathing', 'rf_child_feeding', 'rf_child_drowsy', 'rf_child_crying',
      'rf_child_vomit', 'rf_child_diapers', 'rf_child_color', 'rf_child_seizure',
    ]),
    anamnesis: [
      {
        key: 'info_base',
        title: 'Informations de base',
        questions: [
          multi(
            'ax_child_motif',
            'Motif(s) principal(aux) de consultation',
            opts(
              'pleurs:Pleurs',
              'sommeil:Sommeil',
              'digestion:Digestion',
              'allaitement:Allaitement / tétée',
              'plagio:Tête plate (plagiocéphalie)',
              'torticolis:Torticolis',
              'posture:Posture',
              'naissance_difficile:Naissance difficile',
              'other:Autre',
            ),
            true,
          ),
          single(
            'ax_child_weight',
            "Poids actuel de l'enfant",
            opts(
              'lt_3:Moins de 3 kg',
              '3_5:3 à 5 kg',
              '5_8:5 à 8 kg',
              '8_12:8 à 12 kg',
              'gt_12:Plus de 12 kg',
              'unknown:Je ne sais pas',
            ),
          ),
          single(
            'ax_child_term',
            "L'enfant est-il né à terme ?",
            opts('term:À terme', 'premature:Prématuré', 'unknown:Je ne sais pas'),
          ),
          yesNo('ax_child_doc_seen', "L'enfant a-t-il vu un médecin pour ce motif ?"),
          yesNo('ax_child_exams', 'Des examens ont-ils été faits ?'),
        ],
      },
      {
        key: 'naissance',
        title: 'Grossesse et naissance',
        questions: [
          multi(
            'ax_birth_context',
            'Comment se sont passées la grossesse et la naissance ?',
            opts(
              'nothing:Rien de particulier',
              'cesarienne:Césarienne',
              'forceps_ventouse:Forceps / ventouse',
              'siege:Présentation par le siège',
              'premature:Naissance prématurée',
              'neonato:Séjour en néonatologie',
              'complications:Complications pendant la grossesse',
              'other:Autre',
              'unknown:Je ne sais pas',
            ),
            true,
          ),
        ],
      },
      {
        key: 'alimentation',
        title: 'Alimentation',
        questions: [
          single(
            'ax_feed_type',
            "Comment l'enfant est-il nourri ?",
            opts('breast:Allaitement', 'bottle:Biberon', 'mixed:Mixte', 'diversified:Diversification commencée'),
          ),
          single(
            'ax_feed_issues',
            'Comment se passent les repas ?',
            opts(
              'ok:Tout va bien',
              'latch:Difficultés à prendre le sein',
              'agitated:Agité pendant les repas',
              'regurgitations:Régurgitations',
              'vomiting:Vomissements',
              'weight:Prise de poids insuffisante',
              'unknown:Je ne sais pas',
            ),
          ),
        ],
      },
      {
        key: 'digestion',
        title: 'Digestion et couches',
        questions: [
          multi(
            'ax_dig_signs',
            "Qu'avez-vous remarqué ?",
            opts(
              'none:Rien de particulier',
              'constipation:Constipation',
              'diarrhea:Diarrhée',
              'gas:Gaz / ballonnements',
              'crying_meals:Pleurs pendant ou après les repas',
              'less_diapers:Moins de couches mouillées',
              'blood:Sang dans les selles',
              'unknown:Je ne sais pas',
            ),
          ),
        ],
      },
      {
        key: 'sommeil_pleurs',
        title: 'Sommeil et pleurs',
        questions: [
          single(
            'ax_cry_type',
            'Comment sont les pleurs ?',
            opts(
              'none:Pas de pleurs particuliers',
              'frequent_calm:Fréquents, mais il se calme',
              'hard_to_calm:Difficile à calmer',
              'inconsolable:Inconsolable',
              'behavior_change:Changement de comportement',
              'unknown:Je ne sais pas',
            ),
          ),
        ],
      },
      {
        key: 'motricite',
        title: 'Motricité, posture, tête et cou',
        questions: [
          single(
            'ax_head_rotation',
            "L'enfant tourne-t-il la tête des deux côtés ?",
            opts(
              'yes:Oui, des deux côtés',
              'prefer_side:Il préfère un côté',
              'limited:Rotation limitée',
              'unknown:Je ne sais pas',
            ),
          ),
          single(
            'ax_skull_asym',
            'Avez-vous remarqué une forme particulière de la tête ?',
            opts('none:Non', 'flat:Une zone plate', 'asymmetry:Une asymétrie du crâne ou du visage', 'unknown:Je ne sais pas'),
          ),
        ],
      },
      {
        key: 'antecedents',
        title: 'Antécédents et suivi',
        questions: [
          multi(
            'ax_child_followup',
            "L'enfant a-t-il un traitement ou un suivi particulier ?",
            opts(
              'none:Aucun',
              'treatment:Traitement en cours',
              'special_followup:Suivi particulier',
              'hospitalization:Hospitalisation',
              'unknown:Je ne sais pas',
            ),
          ),
        ],
      },
    ],
  },
  {
    value: 'digestif',
    label: 'Trouble digestif / inconfort abdominal',
    redFlags: flags(['rf_blood_stool', 'rf_weight_loss', 'rf_severe_pain', 'rf_fever']),
    anamnesis: [
      specific('Type de gêne', [
        { key: 'ax_abdomen_zone', label: 'Situez la zone de gêne ou de douleur', type: 'abdomen_map' },
        multi(
          'ax_digestive_type',
          'Quel type de gêne ressentez-vous ?',
          opts(
            'bloating:Ballonnements',
            'pain:Douleurs',
            'transit:Troubles du transit',
            'reflux:Reflux / brûlures',
            'nausea:Nausées',
          ),
        ),
        yesNo('ax_food_link', 'La gêne est-elle liée aux repas ?'),
        yesNo('ax_stress_link', 'La gêne augmente-t-elle avec le stress ?'),
      ]),
      treatmentsExams,
      impact,
      additionalContext,
    ],
  },
  {
    value: 'stress_sommeil',
    label: 'Stress / sommeil / fatigue',
    redFlags: flags(['rf_mood', 'rf_weight_loss', 'rf_severe_fatigue', 'rf_fever_sweat', 'rf_syncope']),
    anamnesis: [
      specific('Votre situation', [
        multi(
          'ax_ss_main_complaint',
          "Qu'est-ce qui vous amène ?",
          opts(
            'stress:Stress',
            'fatigue:Fatigue',
            'sleep_difficulties:Troubles du sommeil',
            'night_wakings:Réveils nocturnes',
            "falling_asleep:Difficultés d'endormissement",
            'morning_fatigue:Fatigue au réveil',
            'mental_load:Charge mentale',
            'other:Autre',
          ),
        ),
        single(
          'ax_ss_since',
          'Depuis combien de temps ?',
          opts('days:Quelques jours', 'weeks:Quelques semaines', 'months:Quelques mois', 'over6months:Plus de 6 mois'),
        ),
        multi(
          'ax_ss_daily_impact',
          'Quelles conséquences au quotidien ?',
          opts(
            'daytime_fatigue:Fatigue dans la journée',
            'poor_recovery:Mauvaise récupération',
            'irritability:Irritabilité',
            'concentration:Difficultés de concentration',
            'body_tension:Tensions dans le corps',
            'night_wakings:Réveils nocturnes',
            "falling_asleep:Difficultés d'endormissement",
            'exhaustion:Épuisement',
            'other:Autre',
          ),
        ),
        single('ax_ss_sleep_restorative', 'Vous sentez-vous reposé(e) au réveil ?', opts('yes:Oui', 'sometimes:Parfois', 'no:Non')),
        single(
          'ax_ss_stress_influence',
          'Le stress influence-t-il vos symptômes ?',
          opts('not_at_all:Pas du tout', 'a_little:Un peu', 'a_lot:Beaucoup'),
        ),
        yesNo('ax_ss_recovery_difficulty', 'Vous sentez-vous épuisé(e), même après du repos ?'),
        text('ax_ss_open', 'Souhaitez-vous préciser quelque chose ?', 'Ce qui vous pèse, ce qui vous aide…'),
      ]),
    ],
  },
  {
    value: 'bilan_preventif',
    label: 'Bilan préventif / check-up',
    redFlags: [],
    anamnesis: [
      specific('Motivation et contexte', [
        single(
          'ax_goal',
          "Quel est l'objectif de ce bilan ?",
          opts(
            'prevention:Prévention',
            'posture:Posture',
            'sport:Préparation ou suivi sportif',
            'stress:Gestion du stress',
            'follow_up:Suivi régulier',
          ),
        ),
        multi(
          'ax_zones_concern',
          'Quelles zones souhaitez-vous faire vérifier ?',
          opts(
            'back:Dos',
            'neck:Nuque',
            'shoulders:Épaules',
            'hips:Hanches',
            'head:Tête',
            'digestive:Digestion',
            'none:Aucune en particulier',
          ),
        ),
        text('ax_lifestyle', 'Votre mode de vie (travail, sport, habitudes)', 'Ex. travail assis, sport 3x/semaine…'),
      ]),
      impact,
      additionalContext,
    ],
  },
  {
    value: 'autre',
    label: 'Autre motif',
    redFlags: flags(common),
    anamnesis: [
      specific('Décrivez votre motif', [text('ax_describe', 'Décrivez en quelques mots', 'Pourquoi consultez-vous ?')]),
      description,
      history,
      painBehavior,
      treatmentsExams,
      impact,
      additionalContext,
    ],
  },
];
