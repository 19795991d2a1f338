// Tab expansion of text templates: a shortcut word just before the caret
// (optionally written "/word") is replaced by the template's content.

export interface ShortcutTemplate {
  shortcut: string | null;
  content: string;
}

const pattern = /(?:^|\s)\/?([a-z0-9_-]{1,30})$/;

export function expandShortcut(
  text: string,
  caret: number,
  templates: readonly ShortcutTemplate[],
): { text: string; caret: number } | null {
  const before = text.slice(0, caret);
  const match = pattern.exec(before);
  if (!match) return null;
  const word = match[1];
  const template = templates.find((t) => t.shortcut === word);
  if (!template) return null;
  let start = caret - word.length;
  if (start > 0 && before[start - 1] === '/') start -= 1;
  const out = before.slice(0, start) + template.content;
  return { text: out + text.slice(caret), caret: out.length };
}
