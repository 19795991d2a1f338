import '../screens.css';
import './documents.css';
import { useEffect, useRef, useState } from 'preact/hooks';
import { documentAdd, documentDelete, documentList, documentOpen, documentRename } from '../../commands/api';
import { toCommandError } from '../../commands/client';
import type { DocumentInfo } from '../../commands/types';
import { ErrorLine, FileField, TextField } from '../../components/fields';
import { Form } from '../../components/Form';
import { primaryButton, SectionCard } from '../../components/structure';
import { drawnOf, RowList, useDrawnRows } from '../../lib/drawnRows';
import { readFileBase64 } from '../../lib/readFile';
import { RowButton, useCommandList } from './book';
import { documentLine, documentTitle, maxDocumentBytes, tooLargeText } from './model';

const noDocuments: DocumentInfo[] = [];
const documentKey = (d: DocumentInfo) => d.id;
/** A document's row as a first picture reckons it (its title and one line). */
const documentRowSize = 60;

/** The PDF files and photos kept with a patient file. The native side checks type, size and title. */
export function DocumentsCard({ patientId }: { patientId: string }) {
  const docs = useCommandList(() => documentList(patientId));
  const [title, setTitle] = useState('');
  const [file, setFile] = useState<File | null>(null);
  const [uploading, setUploading] = useState(false);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    void docs.load();
  }, [patientId]);

  const add = async () => {
    if (!file) return;
    docs.setError(null);
    if (file.size > maxDocumentBytes) {
      docs.setError(tooLargeText);
      return;
    }
    setUploading(true);
    const done = await docs.change(async () =>
      documentAdd(patientId, { title: documentTitle(title, file.name), data_base64: await readFileBase64(file) }),
    );
    setUploading(false);
    if (!done) return;
    setTitle('');
    setFile(null);
    if (input.current) input.current.value = '';
  };

  const rename = (doc: DocumentInfo) => {
    const typed = window.prompt('Nouveau titre', doc.title);
    if (typed !== null) void docs.change(() => documentRename(doc.id, typed));
  };

  const remove = (doc: DocumentInfo) => {
    if (window.confirm(`Supprimer le document « ${doc.title} » ?`)) void docs.change(() => documentDelete(doc.id));
  };

  // The native side writes the file and has it opened; only a failure shows.
  const open = (doc: DocumentInfo) => {
    docs.setError(null);
    documentOpen(doc.id).catch((failure) => docs.setError(toCommandError(failure).message));
  };

  const list = docs.list ?? noDocuments;
  const drawn = useDrawnRows(list, documentKey, documentRowSize);
  const cardTitle = 'Documents et photos';
  return (
    <SectionCard title={cardTitle}>
      <div class="stack">
        <ErrorLine message={docs.error} />
        {/* Filled and not added, it is not dropped without a word. */}
        <Form
          draft={{ title: cardTitle, values: { file: file?.name ?? null, title }, opened: { file: null, title: '' } }}
          class="stack"
          onSubmit={(e) => {
            e.preventDefault();
            void add();
          }}
        >
          <FileField
            label="Fichier (PDF, PNG ou JPEG, 8 Mo au plus)"
            accept="application/pdf,image/png,image/jpeg"
            chosen={file?.name ?? null}
            inputRef={input}
            onChoose={(chosen) => setFile(chosen.files?.[0] ?? null)}
          />
          <TextField label="Titre" value={title} onChange={setTitle} />
          <div>
            <button type="submit" class={primaryButton} disabled={!file || uploading}>
              Ajouter le document
            </button>
          </div>
        </Form>
        <RowList drawn={drawn} class="row-list" label="Documents et photos" empty={<p class="muted-text">Aucun document.</p>}>
          {drawnOf(list, drawn).map((doc) => (
            <li key={doc.id} class="list-row document-row">
              <div>
                <p class="list-row-title">{doc.title}</p>
                <p class="muted-text">{documentLine(doc)}</p>
              </div>
              <div class="row">
                <RowButton text="Consulter" name={`Consulter ${doc.title}`} onClick={() => open(doc)} />
                <RowButton text="Renommer" name={`Renommer ${doc.title}`} onClick={() => rename(doc)} />
                <RowButton text="Supprimer" name={`Supprimer ${doc.title}`} danger onClick={() => remove(doc)} />
              </div>
            </li>
          ))}
        </RowList>
      </div>
    </SectionCard>
  );
}
