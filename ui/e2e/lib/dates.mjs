// Date fields show and take dates day first ("16/11/2026"); the tests speak of
// dates as the store keeps them ("2026-11-16").

/** Types a stored date into a date field as a user writes it, day first. */
export async function fillDate(field, iso) {
  await field.fill(iso.split('-').reverse().join('/'));
}

/** The date a field shows, as the store writes it; any other text unchanged. */
export async function shownDate(field) {
  const text = await field.inputValue();
  const m = /^(\d{2})\/(\d{2})\/(\d{4})$/.exec(text);
  return m ? `${m[3]}-${m[2]}-${m[1]}` : text;
}
