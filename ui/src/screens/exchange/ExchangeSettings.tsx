import { useEffect, useRef, useState } from 'preact/hooks';
import { exchangeExport, exchangeImport } from '../../commands/api';
import { toCommandError } from '../../commands/client';
import { ErrorLine, FileField, StatusLine } from '../../components/fields';
import { HelpPopover } from '../../components/HelpPopover';
import { primaryButton, secondaryButton, SectionCard } from '../../components/structure';
import { readFileBase64 } from '../../lib/readFile';
import { receiveImport, settleImport } from './importOutcome';
import {
  importReportLines,
  maxExchangeFileBytes,
  refusedLine,
  reportTitle,
  tooLargeText,
  type ImportReport,
} from './model';
import './exchange.css';

const exportHelp =
  "Le fichier d'échange contient des dossiers de santé : il est chiffré, et cette phrase en est la clé. Sans elle, personne ne peut l'ouvrir, pas même vous. Il vous la redemandera à l'import dans Talvero. Choisissez-la vous-même, notez-la, et ne l'envoyez jamais avec le fichier. Elle n'est pas conservée : en cas d'oubli, il faut refaire l'export. Ce n'est pas le mot de passe du logiciel.";
const importHelp =
  "La phrase choisie au moment de l'export de ce fichier, dans Talvero ou dans Talvero Zuvi. Si elle est perdue, le fichier est illisible : il faut le réexporter.";

export function PassphraseField(props: {
  id: string;
  label: string;
  value: string;
  onChange: (value: string) => void;
  help?: string;
}) {
  return (
    <div class="field">
      <div class="field-label-row">
        <label class="field-label" for={props.id} style={{ fontWeight: 600 }}>
          {props.label}
        </label>
        {props.help && <HelpPopover text={props.help} label={`Aide : ${props.label}`} />}
      </div>
      <input
        id={props.id}
        class="field-input"
        type="password"
        autoComplete="new-password"
        value={props.value}
        onInput={(e) => props.onChange(e.currentTarget.value)}
      />
    </div>
  );
}

function ReportBlock({ report }: { report: ImportReport }) {
  const lines = importReportLines(report);
  const refused = refusedLine(report);
  return (
    <div role="status" class="exchange-report">
      <p style={{ fontWeight: 600 }}>{reportTitle(report)}</p>
      {lines.length > 0 ? (
        <ul>
          {lines.map((line) => (
            <li key={line}>{line}</li>
          ))}
        </ul>
      ) : (
        <p>Rien de nouveau : tout était déjà présent.</p>
      )}
      {refused && <p class="exchange-refused">{refused}</p>}
    </div>
  );
}

/** Moving records between installations through sealed exchange files. */
export function ExchangeSettings() {
  const [pass, setPass] = useState('');
  const [again, setAgain] = useState('');
  const [exportError, setExportError] = useState<string | null>(null);
  const [exported, setExported] = useState<string | null>(null);
  const [file, setFile] = useState<File | null>(null);
  const [importPass, setImportPass] = useState('');
  const [importError, setImportError] = useState<string | null>(null);
  const [report, setReport] = useState<ImportReport | null>(null);
  const [busy, setBusy] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);

  useEffect(
    () =>
      receiveImport((outcome) => {
        if ('report' in outcome) {
          setImportError(null);
          setReport(outcome.report);
        } else {
          setReport(null);
          setImportError(outcome.error);
        }
      }),
    [],
  );

  const runExport = async () => {
    setExportError(null);
    setExported(null);
    if (pass !== again) {
      setExportError('Les deux phrases secrètes ne correspondent pas.');
      return;
    }
    setBusy(true);
    try {
      const name = await exchangeExport(pass);
      setExported(
        `Fichier « ${name} » affiché à l'écran (Explorateur ou Finder). Gardez la phrase secrète : sans elle, personne ne peut l'ouvrir.`,
      );
      setPass('');
      setAgain('');
    } catch (failure) {
      setExportError(toCommandError(failure).message);
    } finally {
      setBusy(false);
    }
  };

  const runImport = async () => {
    if (!file) return;
    setImportError(null);
    setReport(null);
    // Refused before it is read into memory: no import would accept it.
    if (file.size > maxExchangeFileBytes) {
      setImportError(tooLargeText);
      return;
    }
    setBusy(true);
    try {
      const content = await readFileBase64(file);
      const reply = (await exchangeImport(content, importPass)) as unknown as ImportReport;
      settleImport({ report: reply });
      setImportPass('');
      setFile(null);
      if (fileInput.current) fileInput.current.value = '';
    } catch (failure) {
      // Also an import that a lock stopped halfway: what it added, and that the same file adds the rest.
      settleImport({ error: toCommandError(failure).message });
    } finally {
      setBusy(false);
    }
  };

  return (
    <SectionCard title="Migration depuis Talvero">
      <div class="exchange-band">
        <div class="exchange-box" role="group" aria-labelledby="exchange-export-title">
          <h3 id="exchange-export-title">Exporter</h3>
          <div class="exchange-pair">
            <PassphraseField id="ex-pass" label="Phrase secrète du fichier" value={pass} onChange={setPass} help={exportHelp} />
            <PassphraseField id="ex-again" label="Phrase secrète, une seconde fois" value={again} onChange={setAgain} />
          </div>
          <p class="muted-text" style={{ fontSize: '0.8125rem' }}>
            8 caractères au moins.
          </p>
          <ErrorLine message={exportError} />
          <StatusLine text={exported} tone="primary" />
          <div>
            <button type="button" class={primaryButton} disabled={busy || pass === ''} onClick={() => void runExport()}>
              Exporter pour Talvero
            </button>
          </div>
        </div>
        <div class="exchange-box" role="group" aria-labelledby="exchange-import-title">
          <h3 id="exchange-import-title">Importer</h3>
          <FileField
            id="im-file"
            label="Fichier d'échange (.talvero)"
            accept=".talvero,application/json"
            chosen={file?.name ?? null}
            inputRef={fileInput}
            onChoose={(input) => setFile(input.files?.[0] ?? null)}
          />
          <PassphraseField
            id="im-pass"
            label="Phrase secrète du fichier"
            value={importPass}
            onChange={setImportPass}
            help={importHelp}
          />
          <ErrorLine message={importError} />
          {report && <ReportBlock report={report} />}
          <div>
            <button
              type="button"
              class={secondaryButton}
              disabled={busy || !file || importPass === ''}
              onClick={() => void runImport()}
            >
              Importer
            </button>
          </div>
        </div>
      </div>
    </SectionCard>
  );
}
