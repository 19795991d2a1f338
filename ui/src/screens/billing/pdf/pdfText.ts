// The invoice PDF is written with the standard PDF fonts in their single-byte
// WinAnsi encoding. jsPDF writes a whole text line as UTF-16 as soon as one of
// its characters falls outside that encoding, and a standard font then draws
// every character of the line as two wrong glyphs. Every text drawn or
// measured therefore goes through `pdfText` first.

// The characters WinAnsi places between 0x80 and 0x9F.
const winAnsiHigh = new Set('€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ');

/** Whether one character (one code point) is drawn as is by a standard font. */
export function isWinAnsi(ch: string): boolean {
  const code = ch.codePointAt(0) ?? 0;
  if (code >= 0x20 && code <= 0x7e) return true;
  if (code >= 0xa0 && code <= 0xff) return true;
  return winAnsiHigh.has(ch);
}

// Letters without a Unicode decomposition, and punctuation with a near twin in WinAnsi.
const twins: Record<string, string> = {
  Ł: 'L', ł: 'l', Đ: 'D', đ: 'd', Ħ: 'H', ħ: 'h', ı: 'i', ĸ: 'k', Ŀ: 'L', ŀ: 'l', Ŧ: 'T', ŧ: 't',
  Ŋ: 'N', ŋ: 'n', Ə: 'E', ə: 'e', Ɛ: 'E', ɛ: 'e', Ɨ: 'I', ɨ: 'i', Ƶ: 'Z', ƶ: 'z',
  '\u2010': '-', '\u2011': '-', '\u2012': '–', '\u2015': '—', '\u2043': '-', '\u2212': '-',
  '\u201b': '’', '\u201f': '”', '\u2032': '’', '\u2033': '”', '\u2035': '‘', '\u2036': '“',
  '\u2044': '/', '\u2215': '/', '\u2027': '·', '\u2219': '·', '\u22c5': '·', '\u2116': 'N°',
  '\u2190': '<-', '\u2192': '->', '\u2194': '<->', '\u21d2': '=>', '\u2264': '<=', '\u2265': '>=',
  '\u2248': '~', '\u2260': '<>',
  '\u2028': '\n', '\u2029': '\n',
};

// Dropped without trace: invisible format characters, stray combining marks,
// emoji and their modifiers, private-use and lone surrogate code units.
const dropped = /^(?:[\p{Cc}\p{Cf}\p{M}\p{Co}\p{Cs}\p{Extended_Pictographic}\p{Emoji_Modifier}\p{Regional_Indicator}]|\u00ad)$/u;
const spaceLike = /^\p{Zs}$/u;

function mapOne(ch: string): string {
  if (ch === '\n') return '\n';
  if (ch === '\t' || spaceLike.test(ch)) return ' ';
  if (isWinAnsi(ch) && ch !== '\u00ad') return ch;
  const twin = twins[ch];
  if (twin !== undefined) return twin;
  if (dropped.test(ch)) return '';
  // Accented and compatibility forms: "ș" → "s", "ﬁ" → "fi", "①" → "1".
  const folded = [...ch.normalize('NFKD').replace(/\p{M}/gu, '')];
  if (folded.length > 0 && folded.every((c) => isWinAnsi(c) || spaceLike.test(c) || twins[c] !== undefined)) {
    return folded.map(mapOne).join('');
  }
  return '?';
}

/**
 * The text as the standard fonts can draw it: composed accents, every kind of
 * space as a plain space (jsPDF measures the no-break spaces wrongly), letters
 * outside WinAnsi by their nearest WinAnsi form or "?", invisible characters
 * and emoji removed. Line breaks become "\n".
 */
export function pdfText(text: string): string {
  let out = '';
  for (const ch of text.replace(/\r\n?/g, '\n').normalize('NFC')) out += mapOne(ch);
  return out;
}
