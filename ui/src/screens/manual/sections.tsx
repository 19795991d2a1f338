// The manual's text. Every number it states is checked against the constant
// the code uses (sections.test.ts): change both together.
import type { ComponentChildren } from 'preact';

export type ManualSection =
  | 'demarrer'
  | 'patients'
  | 'consultations'
  | 'modeles'
  | 'agenda'
  | 'rappels'
  | 'factures'
  | 'email'
  | 'compta'
  | 'carnet'
  | 'echange'
  | 'motdepasse'
  | 'sauvegardes'
  | 'mises-a-jour'
  | 'reglages'
  | 'contact'
  | 'praticiens'
  | 'cgu';

export interface ManualEntry {
  id: ManualSection;
  title: string;
  body: () => ComponentChildren;
}

const demarrer = () => (
  <>
    <p>
      Vos données sont <strong>chiffrées</strong> sur cet ordinateur. Elles ne s'ouvrent qu'avec votre{' '}
      <strong>code d'ouverture</strong>, qui comporte au moins 8 caractères. Après 5 codes erronés, une attente de 30
      secondes est imposée, puis elle double à chaque nouvelle erreur.
    </p>
    <p>
      Le logiciel se verrouille tout seul après 1 h 15 sans frappe au clavier, clic, mouvement de souris ni défilement.
      Le bouton <strong>« Verrouiller maintenant »</strong>, en bas du menu, le verrouille aussitôt.
    </p>
    <h3>La clé de secours</h3>
    <p>
      La clé de secours n'est affichée qu'une fois, à la création : notez-la et rangez-la à l'abri. C'est le seul moyen
      d'entrer sans le code d'ouverture. Personne d'autre, pas même l'éditeur, ne peut récupérer vos données.
    </p>
    <h3>Protéger aussi le disque</h3>
    <p>
      Quelques fichiers restent en clair sur le disque jusqu'au prochain verrouillage : la facture PDF ou le document
      ouvert avec « Consulter », un export pour le comptable. Activez donc le <strong>chiffrement complet du disque</strong>{' '}
      de votre installation Linux (LUKS, proposé au moment d'installer le système).
    </p>
    <p>
      <em>Sous Linux :</em> si le chiffrement du disque n'a pas été choisi à l'installation, il ne s'ajoute pas
      simplement après coup ; demandez conseil avant de réinstaller, et faites d'abord une sauvegarde.
    </p>
  </>
);

const patients = () => (
  <>
    <p>
      <strong>« Nouveau patient »</strong> ne demande qu'un nom ou un prénom : le reste peut attendre.
    </p>
    <ul>
      <li>
        La liste montre d'abord les 20 patients vus en dernier (par date de dernière consultation, ceux sans consultation
        ensuite) ; un bouton en ajoute 20 de plus à chaque clic.
      </li>
      <li>« Voir tous les patients » donne la liste alphabétique.</li>
      <li>Une recherche tapée montre toutes les correspondances, jusqu'à 500.</li>
    </ul>
    <p>
      Tout ce qui est saisi dans le dossier s'enregistre seul : « Enregistré automatiquement » s'affiche après chaque
      modification, il n'y a pas de bouton d'enregistrement.
    </p>
    <p>
      Le dossier contient l'identité, les mesures, les coordonnées, la personne à prévenir, le médecin traitant, les
      antécédents, une note générale, les consultations, les documents et photos, et les factures.{' '}
      <strong>« Nouvelle consultation »</strong> est visible dès l'ouverture du dossier.
    </p>
    <p>
      <strong>« Supprimer ce dossier »</strong> fait d'abord une sauvegarde « avant suppression », demande de retaper le
      nom du patient, puis supprime le dossier avec ses consultations et ses factures.
    </p>
    <h3>Documents et photos</h3>
    <p>
      Les documents et photos cliniques (PDF, PNG ou JPEG, 8 Mo au plus) sont enregistrés chiffrés. « Consulter » en
      écrit une copie déchiffrée dans un dossier temporaire, effacé au prochain verrouillage.
    </p>
  </>
);

const consultations = () => (
  <>
    <p>
      <strong>« Nouvelle consultation »</strong> crée la consultation aussitôt, et tout s'enregistre seul : rien n'est
      provisoire, il n'y a pas de bouton de confirmation. « Supprimer cette consultation » la supprime ; « Retour au
      dossier » ne fait que revenir au dossier.
    </p>
    <p>Deux types de note existent :</p>
    <ul>
      <li>
        la <strong>note clinique</strong> : motif, anamnèse, bilan clinique, traitement, conseils, date de suivi ;
      </li>
      <li>
        le <strong>questionnaire structuré</strong>.
      </li>
    </ul>
    <p>
      Le type proposé par défaut se règle dans Réglages, Consultations. La date de suivi est une option de cette même
      rubrique ; une date déjà saisie reste affichée si l'option est désactivée ensuite.
    </p>
    <p>« Facturer cette consultation » émet la facture depuis la consultation.</p>
    <h3>Insérer un texte type avec un raccourci</h3>
    <ul>
      <li>
        Tapez le raccourci d'un modèle puis la touche <code>Tab</code> : le raccourci est remplacé par le texte du
        modèle. Le « / » devant le raccourci est facultatif.
      </li>
      <li>« Insérer un modèle » ajoute un modèle à la fin du texte.</li>
      <li>Quand le texte avant le curseur n'est pas un raccourci, Tab garde son rôle habituel.</li>
    </ul>
  </>
);

const modeles = () => (
  <>
    <p>
      Un modèle a un <strong>raccourci</strong>, une <strong>catégorie</strong> (conseils, bilan clinique, anamnèse,
      traitement) et un <strong>texte</strong>. Il n'est proposé que dans la zone correspondante de la consultation.
    </p>
    <p>
      Le raccourci s'écrit en minuscules, sans espace (lettres, chiffres, tiret) ; il est unique dans sa catégorie.
    </p>
    <p>
      La liste masque les textes : « Consulter » en ouvre un dans une fenêtre, d'où « Modifier » est accessible.
    </p>
  </>
);

const agenda = () => (
  <>
    <p>L'agenda présente une grille de la semaine.</p>
    <ul>
      <li>« Nouveau rendez-vous » propose le prochain quart d'heure.</li>
      <li>
        Un clic dans la grille propose cet emplacement ; un repère montre où le rendez-vous commencera, sur les quarts
        d'heure de la grille.
      </li>
      <li>Le type de rendez-vous se choisit d'abord : sa durée est la place qu'il occupe.</li>
      <li>
        Le patient se cherche par son nom ; sans dossier choisi, un nouveau patient est créé (un nom ou un prénom suffit,
        avec téléphone et e-mail si vous le souhaitez).
      </li>
      <li>Un clic sur un rendez-vous l'ouvre pour le modifier ou le supprimer.</li>
    </ul>
    <p>
      Les types se gèrent dans Réglages, Agenda et rappels. Supprimer un type ne touche pas aux rendez-vous existants.
    </p>
  </>
);

const rappels = () => (
  <>
    <p>
      La rubrique <strong>« Rappels de RDV »</strong> liste les patients à prévenir pour les jours qui viennent (le
      nombre de jours se règle dans Réglages, Agenda et rappels) ; le badge du menu les compte.
    </p>
    <h3>Suivis de consultation</h3>
    <p>
      Avec l'option « Proposer une date de suivi dans les consultations », la rubrique devient{' '}
      <strong>« Notifications »</strong> et ajoute les suivis à prévoir :
    </p>
    <ul>
      <li>
        les dates de suivi de vos consultations dans les 30 prochains jours, ou en retard de 60 jours au plus ; seule la
        dernière consultation du patient compte ;
      </li>
      <li>
        un suivi disparaît dès qu'un rendez-vous non annulé est pris après cette consultation, ou que le patient est revu ;
      </li>
      <li>le badge compte aussi les suivis échus ou à moins d'une semaine.</li>
    </ul>
    <p>
      « Demander des nouvelles » envoie le message de suivi selon le mode d'envoi des rappels (objet et texte réglés dans
      Réglages, Consultations, carte « Suivi de consultation », avec les mêmes variables que les rappels) et coche le
      suivi. La case à côté du nom marque à la main un suivi fait ou non fait.
    </p>
    <p>
      « Ouvrir la consultation » l'affiche par-dessus la liste ; elle se ferme avec Échap, « Revenir aux notifications »
      ou un clic à côté. Deux onglets : <strong>« À faire »</strong> (par défaut) et <strong>« Faits »</strong>, où les
      suivis cochés restent 60 jours. Une date de suivi modifiée remet le suivi à faire.
    </p>
    <h3>Les rappels</h3>
    <p>
      Les textes de rappel utilisent des variables entre accolades. Les rappels peuvent être désactivés : la rubrique et
      ses boutons disparaissent. Selon le mode d'envoi, le bouton prépare le message ou l'envoie après confirmation.
    </p>
  </>
);

const factures = () => (
  <>
    <p>
      La liste montre les 20 dernières factures émises, la plus récente en premier ; « Afficher les 20 suivantes » montre
      les plus anciennes.
    </p>
    <h3>Télécharger la liste</h3>
    <p>
      Choisissez une date de début et une date de fin (toutes deux incluses, sur la date d'émission), puis « Télécharger
      la liste » : vous obtenez un fichier de tableur avec le numéro, les dates, l'acte, le montant, le règlement et le
      statut, les factures annulées étant marquées « Annulée ». Les noms des patients n'y figurent qu'avec « Inclure le
      nom des patients ». C'est un fichier en clair, effacé au prochain verrouillage.
    </p>
    <h3>Émettre une facture</h3>
    <ul>
      <li>
        Une facture s'émet depuis le dossier du patient ou depuis une consultation ; le nom du praticien dans le profil de
        facturation est obligatoire.
      </li>
      <li>
        Modes de règlement acceptés : tous cochés par défaut, au moins un reste coché, réglés par profil. « Espèces » est
        présélectionné quand tous sont cochés, sinon le premier coché.
      </li>
      <li>
        La numérotation est <strong>sans trou</strong> ; une facture ne se modifie pas et ne se supprime pas, elle
        s'annule. Une facture annulée garde son numéro et son PDF porte « FACTURE ANNULÉE ».
      </li>
      <li>
        « Préparer l'e-mail » ou « Envoyer » joint le PDF : il part avec le message en préparation dans le logiciel ;
        avec votre messagerie ou Gmail dans le navigateur, il s'affiche dans le gestionnaire de fichiers, à glisser dans
        le message.
      </li>
    </ul>
    <p>
      <strong>Attention :</strong> restaurer une sauvegarde ancienne ramène une série de factures plus ancienne ; des
      numéros déjà remis à des patients pourraient alors être émis une seconde fois.
    </p>
  </>
);

const email = () => (
  <>
    <p>
      Le mode d'envoi se choisit dans Réglages, E-mail : directement depuis le logiciel, ou par votre messagerie ; le
      message est le même. « Tester l'envoi » vérifie le réglage.
    </p>
    <h3>1. Préparation dans le logiciel (le plus simple)</h3>
    <ul>
      <li>
        Aucun logiciel de messagerie n'est nécessaire ; les boutons s'appellent « Envoyer ». Pour une facture, une fenêtre
        montre le message tel qu'il partira : destinataire pris dans le dossier (non modifiable), PDF joint, objet et
        texte modifiables.
      </li>
      <li>
        Le serveur se déduit de l'adresse pour Gmail, la messagerie web Outlook, Orange, Free, Yahoo, iCloud, SFR et La
        Poste ; pour les autres fournisseurs, remplissez les réglages avancés (serveur, port, chiffrement).
      </li>
      <li>
        Le mot de passe est enregistré dans la base chiffrée quand vous quittez son champ, et n'est plus jamais affiché.
        Gmail demande un <strong>mot de passe d'application</strong> (activez d'abord la validation en deux étapes ; 16
        lettres).
      </li>
      <li>
        Le compte d'envoi appartient au cabinet : seul le titulaire le modifie. Si l'adresse, le serveur, le port ou le
        chiffrement changent sans nouveau mot de passe, l'ancien mot de passe est effacé.
      </li>
      <li>La signature est celle du modèle de message.</li>
    </ul>
    <h3>2. Préparation dans votre messagerie</h3>
    <p>
      Le message s'ouvre dans la messagerie par défaut de votre bureau (Thunderbird, Evolution…) et le PDF s'affiche dans
      le gestionnaire de fichiers, à glisser dans le message ; vous relisez puis vous envoyez. Votre compte doit d'abord
      être configuré dans cette messagerie. Pour une adresse Gmail : IMAP (pas POP), serveur entrant sur le port 993,
      serveur sortant sur le port 587, l'adresse complète comme nom d'utilisateur et le mot de passe d'application.
    </p>
    <p>
      <em>Sous Linux :</em> Outlook n'existe pas ; le logiciel propose à sa place la messagerie par défaut de votre
      bureau.
    </p>
    <h3>Le texte des messages</h3>
    <p>
      Les textes des factures et des rappels se règlent dans Réglages ; les mots entre accolades sont remplacés, la liste
      se trouve sous « Variables utilisables ».
    </p>
    <h3>Ajouter vos conseils au message de la facture</h3>
    <p>
      La case « Ajouter les conseils donnés au patient à l'e-mail de la facture » (décochée par défaut) fait passer au
      second modèle, « Message avec les conseils », où <code>{'{conseils}'}</code> est remplacé par les conseils de la
      consultation, tels que saisis. Le texte habituel sert quand la facture n'a pas de consultation ou que la
      consultation n'a pas de conseils. Le message est toujours montré pour relecture ; l'objet est le même ; décocher la
      case conserve le texte.
    </p>
    <h3>En cas de problème</h3>
    <p>« Tester l'envoi » envoie un message à votre propre adresse et affiche la raison d'un échec.</p>
  </>
);

const compta = () => (
  <>
    <p>
      La comptabilité transforme vos factures en chiffres ; elle <strong>ne remplace pas un comptable</strong>. Les
      chiffres officiels changent chaque année et se règlent dans Réglages, « Comptabilité ».
    </p>
    <h3>Régimes</h3>
    <p>
      Deux choix : le régime fiscal (micro-BNC ou déclaration contrôlée) et le régime social (micro-social ou classique).
      Trois combinaisons sont permises :
    </p>
    <ul>
      <li>micro-BNC avec micro-social : les cotisations portent sur 100 % des recettes ;</li>
      <li>
        déclaration contrôlée avec classique : recettes moins dépenses, puis un abattement de 26 % avant le barème ;
      </li>
      <li>
        micro-BNC avec classique : recettes après l'abattement micro-BNC de 34 %, au moins 305 €, jamais les deux
        abattements.
      </li>
    </ul>
    <h3>Cotisations</h3>
    <p>
      Les cotisations payées se saisissent comme dépenses, dans la seule catégorie « Cotisation sociale URSSAF » ; la part
      « Dont CSG-CRDS » est enregistrée comme une seconde ligne. L'onglet Cotisations montre l'échéancier, l'estimation,
      le début d'activité et la CSG-CRDS. Le barème intégré couvre 2026 (« Barème officiel » pour les taux et minima lus
      sur le site de l'URSSAF, « indicatif » sinon) ; une année sans barème n'a pas d'estimation.
    </p>
    <p>
      Au régime réel, le <strong>tableau annuel des cotisations</strong> se remplit ligne par ligne (maladie, indemnités
      journalières, allocations familiales, retraite de base 1 et 2, retraite complémentaire, invalidité-décès, formation
      professionnelle, CSG/CRDS), en colonnes provisionnelle et définitive ; la régularisation est leur différence. Le
      tableau de l'année précédente s'y trouve aussi. Entrée descend d'une case, puis passe en haut de la colonne
      suivante ; « Enregistrer » puis « Calcul fiscal ». En sont tirées les cotisations déductibles de l'année (les
      provisions de l'année plus la régularisation de l'année précédente, moins la CSG et la CRDS non déductibles) et le
      bénéfice imposable ; une fois rempli, le tableau remplace les paiements saisis. Les chiffres constatés sont
      comparés à la prévision annuelle.
    </p>
    <p>
      Limites de l'estimation : les cotisations minimales peuvent dépasser le revenu ; les formules d'interpolation des
      articles D.621-2 et D.613-1 ; l'assiette de la CSG-CRDS prise égale à l'assiette sociale ; le début d'activité,
      l'ACRE, le RSA et les autres cas particuliers n'y sont pas traités.
    </p>
    <h3>Comparaison des régimes</h3>
    <p>
      L'onglet Comparaison applique trois statuts aux mêmes recettes et dépenses : bénéfice imposable, cotisations
      estimées, reste avant impôt. « ✓ Le plus avantageux » marque le meilleur, rien n'est marqué en cas d'égalité. Le
      taux marginal d'imposition (0, 11, 30, 41 ou 45 %) donne la ligne « Écart de coût (cotisations + impôt) ». Deux
      modes : « À ce jour » et « Mon hypothèse », l'hypothèse étant gardée par année, avec « Effacer mon hypothèse ». Le
      micro-BNC est « Impossible » au-dessus du plafond de recettes ; sans barème, les cotisations sont « indisponibles ».
    </p>
    <p>
      Pour l'année qui vient, le barème 2026 sert en attendant, avec la mention « Barème {'{année}'} utilisé à titre
      provisoire » qui nomme l'année du barème. Les cotisations minimales portent la mention « minimum » ; la retraite de
      base minimale s'applique sous 5 409 € de revenu (450 heures au SMIC). Trois cartes résument les cotisations :
      appelées, payées, appels à venir.
    </p>
    <h3>Début d'activité</h3>
    <p>
      Au régime classique, pour les deux premières années civiles seulement : date de création, ACRE, situation,
      échéancier, paiement mensuel le 5 ou le 20, ou trimestriel. Aucun paiement pendant au moins 90 jours, puis la
      prochaine échéance. L'ACRE réduit d'un quart les cotisations maladie-maternité, retraite de base,
      invalidité-décès et allocations familiales jusqu'à 36 045 € de revenu sur la période indiquée (douze mois par
      défaut), au prorata des jours. En micro-social, l'ACRE d'une activité commencée à partir du 1er juillet 2026 ramène
      le taux à 75 % jusqu'à la fin du troisième trimestre civil après le début, sauf la contribution à la formation.
      « Mon échéancier officiel » reprend les montants de vos appels.
    </p>
    <h3>Dépenses</h3>
    <ul>
      <li>Le micro-BNC applique 34 % forfaitaires (au moins 305 €) ; le réel retient les dépenses réelles.</li>
      <li>
        Les recettes viennent des factures émises et non annulées, chacune à sa date d'émission (le jour où le patient
        paie), des recettes extérieures saisies dans l'onglet des recettes et remboursements et, pour le titulaire, des
        redevances perçues.
      </li>
      <li>
        Repas : en 2026, 5,50 € pour un repas à domicile et un plafond de 21,40 €, soit au plus 15,90 € déductibles par
        repas, rien sous 5,50 € ; barème connu à partir de 2026. Les repas d'affaires sont entièrement déductibles, avec
        une note obligatoire.
      </li>
      <li>
        Véhicule : soit « Utiliser le barème kilométrique » (puissance fiscale, kilomètres professionnels, véhicules
        électriques majorés de 20 % ; le barème de l'année fiscale 2025 sert aussi pour 2026 jusqu'à la publication d'un
        nouveau ; péages et stationnement seulement en plus), soit les frais réels sous « Déplacements et véhicule ». Les
        deux-roues, la location et les cas voisins ne sont pas traités.
      </li>
      <li>
        Quand les dépenses déductibles dépassent l'abattement du micro-BNC, un message le signale, avec « Vérifier avec
        le comparateur ».
      </li>
      <li>
        CSG-CRDS : nature, total, « Dont CSG-CRDS », répartie selon les taux de l'année : 6,8 % déductibles, 2,4 % non
        déductibles et 0,5 % de CRDS, 9,7 % en tout. La CSG déductible officielle saisie sur la carte « CSG-CRDS payée »
        remplace l'estimation.
      </li>
      <li>
        Un remboursement va dans la catégorie de la dépense remboursée et compte en négatif dans le journal. Le matériel
        jusqu'à 500 € HT peut passer en dépense en une fois.
      </li>
    </ul>
    <h3>Vues et résultats</h3>
    <p>
      Le sélecteur semaine, mois et année choisit la période. « Disponible avant IR » : recettes moins dépenses moins
      cotisations réellement payées. « Revenu net économique » : recettes moins dépenses moins les cotisations définitives
      estimées de l'année. En micro-BNC, les cotisations à prévoir sont mensuelles ou trimestrielles, dues le dernier jour
      du mois qui suit la période ; « Payé » ajoute la dépense dans la catégorie « Cotisation sociale URSSAF », avec le
      libellé « Cotisations sociales micro-social » et la période. La jauge du plafond de recettes passe à l'orange
      au-delà de 85 % du plafond, au rouge au-delà du plafond.
    </p>
    <h3>Exporter pour le comptable</h3>
    <p>
      « Exporter pour le comptable » produit le journal et le fichier de synthèse (colonnes « Type », « Recette HT », «
      TVA », « Recette TTC ») ; les numéros de facture y figurent sans nom de patient par défaut. C'est un fichier en
      clair, effacé au prochain verrouillage.
    </p>
    <p>
      Ne sont pas traités : les déclarations de TVA, la déclaration d'impôt elle-même, les avoirs sur factures de patients
      (une facture s'annule à la place).
    </p>
  </>
);

const carnet = () => (
  <>
    <p>
      Le carnet d'adresses réunit confrères, médecins et correspondants : nom, spécialité, téléphone, e-mail, adresse,
      RPPS et une note privée.
    </p>
    <p>
      « Recommander un confrère », depuis le dossier d'un patient, choisit un ou plusieurs contacts par spécialité ou par
      ville, avec un message à relire et modifier avant l'envoi ; la note privée et le RPPS ne sont jamais envoyés.
    </p>
    <p>Un numéro RPPS ne peut figurer qu'une fois dans le carnet.</p>
  </>
);

const echange = () => (
  <>
    <p>
      Un fichier chiffré transporte les données entre l'édition en ligne (le site) et cette édition de bureau, dans les
      deux sens, par Réglages, « Migration ».
    </p>
    <p>
      Il contient les patients, leurs consultations en note clinique, le carnet d'adresses, les factures émises, les
      modèles de texte et le profil de facturation. Il ne contient ni les consultations en questionnaire, ni l'agenda, ni
      la comptabilité, ni les documents et photos.
    </p>
    <h3>Exporter</h3>
    <p>
      L'export demande une phrase secrète d'au moins 8 caractères, tapée deux fois : c'est la clé du fichier. Elle n'est
      jamais envoyée avec le fichier et n'est pas conservée.
    </p>
    <h3>Importer</h3>
    <p>
      L'import ne remplace jamais rien ; il indique ce qui a été ajouté, ce qui était déjà présent et ce qui a été refusé.
      Une sauvegarde automatique le précède. Les éléments déjà présents se reconnaissent ainsi :
    </p>
    <ul>
      <li>un patient par son nom, son prénom et sa date de naissance ;</li>
      <li>une consultation par son patient, son jour et ses textes ;</li>
      <li>un contact par son RPPS, sinon par son nom ;</li>
      <li>une facture par son numéro ;</li>
      <li>un modèle par sa catégorie et son raccourci.</li>
    </ul>
    <p>
      Dans les noms, les majuscules ne comptent pas, ni les espaces au début et à la fin (pour un contact, ni les espaces
      en trop entre les mots).
    </p>
    <p>Le site propose le même échange, avec un aperçu avant de confirmer.</p>
  </>
);

const motdepasse = () => (
  <>
    <p>
      Le mot de passe se change dans Réglages, « Mot de passe » : l'actuel, puis le nouveau deux fois. Un collaborateur
      ou un remplaçant change le mot de passe de son profil ; le titulaire change le code d'ouverture du cabinet.
    </p>
    <ul>
      <li>Au moins 8 caractères.</li>
      <li>Les données et la clé de secours ne changent pas.</li>
      <li>
        Une sauvegarde protégée par le nouveau mot de passe est faite aussitôt ; une ancienne sauvegarde s'ouvre avec le
        mot de passe qui la protégeait alors.
      </li>
      <li>Des mots de passe actuels erronés imposent une courte attente, comme à l'ouverture.</li>
    </ul>
  </>
);

const sauvegardes = () => (
  <>
    <p>
      Une sauvegarde est une <strong>copie chiffrée complète</strong> de toutes les données ; elles se trouvent dans
      Réglages, « Sauvegardes ».
    </p>
    <ul>
      <li>
        Une sauvegarde est faite à la première ouverture de chaque jour et à la demande (« Sauvegarder maintenant ») ; une
        autre avant chaque mise à jour du format des données, chaque restauration et chaque suppression de dossier.
      </li>
      <li>
        Copiez régulièrement le dossier des sauvegardes (« Ouvrir le dossier des sauvegardes ») sur un autre disque.
      </li>
      <li>
        Une sauvegarde s'ouvre avec le code d'ouverture valable le jour où elle a été faite, même sur un nouvel
        ordinateur ; seule la clé de secours aide en cas de code oublié. Les anciennes sauvegardes s'ouvrent toujours avec
        l'ancien code.
      </li>
      <li>
        Une restauration remplace les données actuelles après une copie de sécurité ; le logiciel se rouvre ensuite avec
        le code de la sauvegarde.
      </li>
      <li>
        « Restaurer une sauvegarde », sur l'écran d'ouverture, fonctionne même quand la base de données est perdue.
      </li>
      <li>
        La carte « Dernière sauvegarde » passe à l'orange quand la dernière sauvegarde a 7 jours ou plus, ou qu'il n'y en
        a aucune.
      </li>
    </ul>
  </>
);

const misesAJour = () => (
  <>
    <p>
      Le logiciel fonctionne sans connexion. Une fois par jour, il lit un petit fichier public sur le site de mises à jour
      de l'éditeur, ou sur une adresse de secours si ce site ne répond pas ; il n'envoie que son numéro de version. Rien
      n'est installé sans un clic sur « Mettre à jour ».
    </p>
    <ul>
      <li>Le bandeau propose « Mettre à jour » et « Plus tard » (qui masque le bandeau pour cette version).</li>
      <li>
        « Mettre à jour » fait d'abord une sauvegarde (pas de mise à jour si elle échoue), télécharge avec une barre de
        progression, vérifie la signature, installe puis redémarre, en gardant données, réglages et sauvegardes ; le
        logiciel doit être ouvert.
      </li>
      <li>
        Une mise à jour qui n'est pas signée par l'éditeur est refusée : le logiciel détient sa clé publique.
      </li>
      <li>
        En cas d'échec, le message dit pourquoi, avec « Réessayer » ou « Télécharger à la main », qui ouvre la page du
        site dans le navigateur pour installer la nouvelle version par-dessus l'ancienne.
      </li>
      <li>Hors connexion, rien ne s'affiche ; la vérification est refaite au démarrage suivant.</li>
      <li>
        Réglages, « Mises à jour » désactive la vérification ou la lance avec « Rechercher maintenant ».
      </li>
      <li>
        La mise à jour intégrée existe à partir de la version 0.4.6 ; une version plus ancienne se met à jour une fois à
        la main.
      </li>
    </ul>
    <p>
      <em>Sous Linux :</em> l'installation remplace le dossier du programme en entier, l'ancien restant en place si une
      étape échoue, puis relance le logiciel ; le système ne demande aucune confirmation.
    </p>
  </>
);

const reglages = () => (
  <>
    <p>
      Les réglages s'enregistrent seuls après une courte pause, avec « Enregistré automatiquement » (profil de
      facturation, rappels aux patients, message de suivi, fiscalité des redevances, connexion e-mail). Une valeur
      refusée est signalée sans effacer ce qui a été tapé, et enregistrée une fois corrigée. Le mot de passe
      d'application s'enregistre quand vous quittez son champ. Les actions qui créent ou valident quelque chose gardent un
      bouton.
    </p>
    <p>
      Le menu des réglages reste en place pendant que la rubrique défile ; le bouton rond « Retour en haut » apparaît dès
      qu'une page a défilé.
    </p>
    <h3>Profil de facturation</h3>
    <ul>
      <li>Le nom est nécessaire pour facturer ; le prénom, facultatif, s'imprime devant.</li>
      <li>« Titre » (« Ostéopathe D.O. » par défaut) s'imprime sous le nom. Il n'y a pas de numéro ADELI.</li>
      <li>Les mentions professionnelles, une par ligne, sont précédées d'une petite puce ronde.</li>
      <li>
        Les mentions légales, une par ligne, s'impriment sous les prix ; « TVA non applicable, article 261-4-1° du CGI »
        est proposée à l'installation.
      </li>
    </ul>
    <h3>Présentation des factures</h3>
    <p>
      « Sobre » et « Élégant » portent les mêmes informations. « ACQUITTÉE le … » avec la date de règlement figure sur
      toute facture non annulée. Les choix s'appliquent à toutes les factures quand elles sont ouvertes ou envoyées. «
      Afficher le mode de règlement » ; l'adresse du patient n'est jamais imprimée. « Voir un aperçu de la facture »
      montre une facture d'exemple avec un patient fictif : rien n'est enregistré ni numéroté.
    </p>
    <h3>Cachet</h3>
    <p>
      PNG ou JPEG jusqu'à 10 Mo, réduit automatiquement en gardant la transparence du PNG. Il se place juste sous le total
      par défaut ; il se déplace à la souris sur un modèle de page ou avec les flèches du clavier (Maj pour de plus
      grands pas). « Rétablir le placement automatique » ; « Taille du cachet » de 40 % à 250 %, jamais déformé, toujours
      dans la page. Il n'est pas repris dans le fichier d'échange.
    </p>
    <h3>Autres rubriques</h3>
    <ul>
      <li>E-mail ; Agenda et rappels ; Consultations (type de note par défaut et date de suivi, par ordinateur).</li>
      <li>
        Le fond de l'écran de verrouillage, dans Réglages, « Apparence » : « Aucun », « Illustration » ou « Mon image »
        (JPEG, PNG ou WebP de 20 Mo au plus, par ordinateur, enregistré sans chiffrement : donc aucune photo de patient).
      </li>
      <li>
        L'apparence, par profil, en six palettes : « Forêt et corail », « Terracotta et chocolat », « Bleu pétrole et
        cuivre », « Prune et rose poudré », « Olive et caramel », « Bleu nuit et corail » (par défaut). L'écran
        d'ouverture prend la palette du dernier profil ouvert sur l'ordinateur.
      </li>
    </ul>
  </>
);

const contact = () => (
  <>
    <p>
      Une suggestion, une difficulté, une erreur dans ce manuel ? Écrivez à l'éditeur par e-mail, à l'adresse de contact
      indiquée sur son site, en disant ce que vous faisiez et en recopiant le message éventuel.
    </p>
    <p>
      <strong>N'envoyez jamais d'information sur un patient.</strong>
    </p>
  </>
);

const praticiens = () => (
  <>
    <p>
      Plusieurs praticiens partagent l'ordinateur, chacun avec son profil de facturation, son cachet, sa présentation et
      sa série de factures (AAAA-XX-NNNNNN avec ses initiales ; celle du titulaire reste AAAA-NNNNNN).
    </p>
    <h3>Créer un profil</h3>
    <p>
      Dans Réglages, « Rempla & Collab » (titulaire seulement) : nom, statut, initiales, date de fin facultative (le
      profil se ferme seul ce jour-là, rien n'est effacé), droits, et un mot de passe provisoire d'au moins 8 caractères à
      remettre. Le profil n'est utilisable qu'une fois ses droits relus.
    </p>
    <h3>Les droits</h3>
    <p>
      Chaque droit a son aide. Deux profils types, « Collaborateur » et « Remplaçant », suivent le statut choisi ; le
      détail par rubrique se règle avec « Aucun droit », « Lecture seule » et « Modification », toujours pour ce qui
      appartient aux autres (« Accès personnalisés »). L'accès du titulaire est toujours complet. Un changement de droits
      bloque le profil jusqu'à « J'ai relu les droits : activer ».
    </p>
    <p>
      Il n'y a pas de choix de profil au démarrage : chaque praticien ouvre avec son propre mot de passe dans le même
      champ ; changer de profil, c'est verrouiller puis rouvrir. Le menu montre le profil ouvert d'un collaborateur ou
      d'un remplaçant.
    </p>
    <p>
      Les droits portent sur les dossiers, les consultations, l'agenda, les rappels et la suppression. Comptabilité et
      factures sont propres à chaque praticien : le droit de comptabilité « Fermée » masque la rubrique Comptabilité, la
      facturation reste. L'échange de fichiers, le code d'ouverture et l'administration des profils sont réservés au
      titulaire ; les réglages e-mail et les types de rendez-vous sont communs ; le carnet d'adresses et les modèles sont
      personnels, marqués « Autre praticien » pour ceux d'un autre.
    </p>
    <h3>Fin d'un remplacement</h3>
    <p>
      La date de fin est incluse. Pendant les 7 jours qui précèdent s'affichent « Votre profil se ferme le… » et « Le
      profil de … se ferme le… ». Un profil qui se ferme pendant qu'il est ouvert verrouille le logiciel. Pour prolonger,
      changez la date de fin, puis relisez de nouveau les droits.
    </p>
    <h3>Journal d'activité</h3>
    <p>
      « Voir le journal d'activité » (titulaire seulement) se filtre par praticien ; il ne garde qu'un court libellé,
      jamais le texte d'une consultation, et les 5 000 dernières actions.
    </p>
    <h3>Redevances et rétrocessions</h3>
    <ul>
      <li>
        Une redevance par praticien, définie sur sa fiche avec « Définir la redevance » : pourcentage, somme fixe par
        période, somme fixe par consultation, ou plusieurs à la fois.
      </li>
      <li>
        Un relevé provisoire est préparé pour chaque période terminée. À la validation, il reçoit un numéro
        RED-AAAA-NNNNNN pour une redevance ou RET-AAAA-NNNNNN pour une rétrocession, et une dépense est créée pour le
        praticien. Une annulation garde le numéro. Une rétrocession ne concerne qu'un remplaçant, avec « Acte réalisé par
        » sur chaque facture.
      </li>
      <li>
        Sommes à percevoir : « Marquer perçu en totalité », sommes partielles, « Retirer ». Chaque somme perçue devient une
        recette à sa date, pour son montant hors taxe.
      </li>
      <li>
        Recettes extérieures et remboursements : « Recette extérieure », « Remboursement ou avoir » ; ce qui est reversé à
        un titulaire va sous « Rétrocession reversée ».
      </li>
      <li>Le récapitulatif des redevances et la jauge de la franchise.</li>
    </ul>
    <h3>TVA sur les redevances</h3>
    <p>Trois mécanismes, dans cet ordre :</p>
    <ol>
      <li>l'exonération des soins (article 261, 4-1° du CGI) ;</li>
      <li>
        la franchise en base de l'article 293 B, à laquelle il faut répondre oui ou non avant de valider un relevé ; 20 %
        par défaut sinon ; les seuils sont réglés et suivis par vous, le logiciel ne change jamais de régime tout seul ;
      </li>
      <li>
        la tolérance du remplacement occasionnel (BOFiP § 240), qualifié « occasionnel », « non occasionnel » ou « à
        vérifier », ce dernier bloquant la validation.
      </li>
    </ol>
    <p>
      Montants et régime sont figés à la validation. Pour savoir si un remplacement est occasionnel, trois décisions de
      justice publiées servent de repères ; dans le doute, choisissez « à vérifier ».
    </p>
    <h3>Mots de passe des profils</h3>
    <ul>
      <li>Le titulaire n'a que le code d'ouverture.</li>
      <li>
        Chaque praticien a son propre mot de passe, d'au moins 8 caractères ; un mot de passe provisoire est remplacé à la
        première ouverture, avant tout travail ; il se change dans Réglages, « Mot de passe ».
      </li>
      <li>
        Le titulaire peut le réinitialiser (noté « code réinitialisé par le titulaire » au journal) ; prévenez le
        praticien avant.
      </li>
      <li>
        Après cinq mots de passe erronés, l'attente augmente. Aucun mot de passe n'est gardé en clair. Tous les profils
        partagent une même base.
      </li>
    </ul>
    <p>
      L'accès du titulaire aux dossiers de tous les praticiens est toujours complet. Les droits organisent le travail ; ils
      ne chiffrent pas les données par profil. Les factures partent au nom, avec le cachet et dans la série du profil
      ouvert.
    </p>
  </>
);

const cgu = () => (
  <>
    <p>
      Utiliser le logiciel vaut acceptation des présentes conditions. Elles s'ajoutent aux règles de chaque fonction
      décrites dans ce manuel. Une copie en ligne se trouve sur le site de Talvero ; le logiciel est publié par
      l'éditeur de Talvero.
    </p>
    <h3>1. Objet</h3>
    <p>
      Talvero Zuvi aide un cabinet d'ostéopathie à tenir ses dossiers patients, son agenda, ses factures et une
      comptabilité indicative, sur l'ordinateur où il est installé.
    </p>
    <h3>2. Un outil d'aide, sous votre responsabilité</h3>
    <p>
      Le logiciel est un outil d'aide : vous restez responsable de vos soins, de vos dossiers, de vos factures et de vos
      déclarations. Ses estimations ne remplacent ni un comptable ni les organismes officiels.
    </p>
    <h3>3. Données de santé et protection des données</h3>
    <p>
      Vos données restent sur votre ordinateur, chiffrées ; l'éditeur n'y a pas accès. Vous êtes responsable du
      traitement des données de vos patients et du respect de leurs droits.
    </p>
    <h3>4. Mot de passe, clé de secours et sauvegardes</h3>
    <p>
      Gardez secrets votre code et votre clé de secours : sans eux, personne ne peut rouvrir vos données. Copiez
      régulièrement vos sauvegardes sur un autre support.
    </p>
    <h3>5. Comptabilité, facturation et redevances</h3>
    <p>
      Les chiffres sont calculés à partir de ce que vous saisissez et de barèmes qui changent chaque année ; vérifiez-les
      avant toute déclaration.
    </p>
    <h3>6. Courriels, mises à jour, collaborateurs</h3>
    <p>
      Les courriels partent de votre compte et sous votre responsabilité. Les mises à jour ne s'installent qu'à votre
      demande et signées par l'éditeur. Vous définissez les droits des collaborateurs et remplaçants.
    </p>
    <h3>7. Propriété et licence</h3>
    <p>
      Le logiciel reste la propriété de son éditeur ; vous recevez le droit de l'utiliser pour votre cabinet. Vos données
      restent les vôtres.
    </p>
    <h3>8. Limite de responsabilité</h3>
    <p>
      L'éditeur ne répond pas des pertes de données dues à l'absence de sauvegarde, à l'oubli du code et de la clé de
      secours, ni des conséquences d'estimations non vérifiées.
    </p>
    <h3>9. Évolution des conditions et contact</h3>
    <p>
      Ces conditions peuvent évoluer avec le logiciel ; la version en vigueur est celle de ce manuel. Pour toute question,
      voir « Suggestions et difficultés ».
    </p>
  </>
);

export const manualSections: readonly ManualEntry[] = [
  { id: 'demarrer', title: 'Démarrer et protéger vos données', body: demarrer },
  { id: 'patients', title: 'Patients et dossiers', body: patients },
  { id: 'consultations', title: 'Consultations', body: consultations },
  { id: 'modeles', title: 'Modèles de texte', body: modeles },
  { id: 'agenda', title: 'Agenda', body: agenda },
  { id: 'rappels', title: 'Rappels de rendez-vous', body: rappels },
  { id: 'factures', title: 'Factures', body: factures },
  { id: 'email', title: 'Envoyer des e-mails (factures, rappels)', body: email },
  { id: 'compta', title: 'Comptabilité', body: compta },
  { id: 'carnet', title: "Carnet d'adresses et recommandation d'un confrère", body: carnet },
  { id: 'echange', title: 'Migration depuis Talvero (le site)', body: echange },
  { id: 'motdepasse', title: 'Changer le mot de passe', body: motdepasse },
  { id: 'sauvegardes', title: 'Sauvegardes et restauration', body: sauvegardes },
  { id: 'mises-a-jour', title: 'Mises à jour du logiciel', body: misesAJour },
  { id: 'reglages', title: 'Réglages', body: reglages },
  { id: 'contact', title: 'Suggestions et difficultés', body: contact },
  { id: 'praticiens', title: 'Collaborateurs et remplaçants', body: praticiens },
  { id: 'cgu', title: "Conditions générales d'utilisation", body: cgu },
];
