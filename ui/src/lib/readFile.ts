// Reading a file the user chose, for the commands that take file contents.
import { CommandError } from '../commands/client';

const unreadable = () => new CommandError('invalid', 'Fichier illisible.');

/** The file's bytes as standard Base64 text, without a data-URL prefix. */
export function readFileBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = typeof reader.result === 'string' ? reader.result : '';
      const comma = url.indexOf(',');
      if (comma < 0) reject(unreadable());
      else resolve(url.slice(comma + 1));
    };
    reader.onerror = () => reject(unreadable());
    reader.readAsDataURL(file);
  });
}
