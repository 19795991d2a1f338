import '../screens.css';
import './documents.css';
import { useEffect, useRef, useState } from 'preact/hooks';
import { documentAdd, documentDelete, documentList, documentOpen, documentRename } from '../../commands/api';
import { toCommandError } from '../../commands/client';
import type { DocumentInfo } from '../../commands/types';
import { ErrorLine, FileField, TextField } from '../../components/fields';
import { primaryButton, SectionCard } from '../../components/structure';
import { readFileBase64 } from '../../lib/readFile';
import { RowButton, useCommandList } from './book';
import { documentLine, documentTitle, maxDocumentBytes, tooLargeText } from './model';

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

  const list = docs.list ?? [];
  return (
    <SectionCard title="Documents et photos">
      <div class="stack">
        <ErrorLine message={docs.error} />
        <FileField
          label="Fichier (PDF, PNG ou JPEG, 8 Mo au plus)"
          accept="application/pdf,image/png,image/jpeg"
          chosen={file?.name ?? null}
          inputRef={input}
          onChoose={(chosen) => setFile(chosen.files?.[0] ?? null)}
        />
        <TextField label="Titre" value={title} onChange={setTitle} />
        <div>
          <button type="button" class={primaryButton} disabled={!file || uploading} onClick={() => void add()}>
            Ajouter le document
          </button>
        </div>
        {list.length === 0 ? (
          <p class="muted-text">Aucun document.</p>
        ) : (
          <ul class="row-list">
            {list.map((doc) => (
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
          </ul>
        )}
      </div>
    </SectionCard>
  );
}
