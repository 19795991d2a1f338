import type { MailVariable } from '../../lib/labels';

/** The placeholders a mail text may hold, in a block that opens on demand. */
export function MailVariables({ list }: { list: readonly MailVariable[] }) {
  return (
    <details class="variables">
      <summary>Variables utilisables</summary>
      <ul>
        {list.map((v) => (
          <li key={v.name}>
            <code>{`{${v.name}}`}</code> : {v.meaning}
          </li>
        ))}
      </ul>
    </details>
  );
}
