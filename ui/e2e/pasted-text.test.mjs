// A text pasted with half a surrogate pair (some editors hand one over, and a
// cut inside an emoji leaves one) is stored with U+FFFD in its place and
// found again: the patient's name, its search, a consultation note, a
// contact and the address book's search, each answered under its own id.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { worldOfFile } from './lib/fixture.mjs';
import { card, createStoreOnHost, heading, hostOk, noProblems, openMenu } from './lib/store.mjs';

const world = worldOfFile();

// The halves go into the page as code units: the test's own channel to the
// browser would mend them on the way.
const shapes = [
  { what: 'a high half alone', units: [0xd83d], first: 'Zoe' },
  { what: 'a low half alone', units: [0xde00], first: 'Leo' },
  { what: 'a low half before a high one', units: [0xdc00, 0xd800], first: 'Ines' },
];
const stored = (shape) => '\ufffd'.repeat(shape.units.length);

/**
 * Puts `parts` (texts, and arrays of code units) into the field as one paste
 * would: the field's whole text replaced, one input event. With `at200th`
 * the text is padded so that its 200th character is the high half of an
 * emoji, where a cut at 200 characters falls inside the pair.
 */
async function paste(field, parts, { at200th = false } = {}) {
  await field.evaluate(
    (el, [pieces, cut]) => {
      let text = pieces.map((p) => (typeof p === 'string' ? p : String.fromCharCode(...p))).join('');
      if (cut) text = `${text.padEnd(199, ' ')}\u{1F600}`.slice(0, 200);
      if (text.isWellFormed()) throw new Error('the pasted text holds no half pair');
      el.focus();
      el.select();
      document.execCommand('insertText', false, text);
      if (el.value !== text) throw new Error('the field did not take the pasted text');
    },
    [parts, at200th],
  );
}

/** Waits (up to 30 s, as the page's own waits) until `check` holds; `why` tells what did not. */
async function until(page, check, why) {
  for (const deadline = Date.now() + 30_000; Date.now() < deadline; await page.waitForTimeout(25)) if (await check()) return;
  assert.fail(await why());
}

/** Waits until the last call of `cmd` sent since `from` is answered and `shown` holds. */
async function searched(page, requests, from, cmd, shown) {
  const last = () => requests.slice(from).findLast((r) => r.cmd === cmd);
  await until(
    page,
    async () => last()?.answered != null && (await shown()),
    async () => `${cmd}: the search never showed its one match; sent ${JSON.stringify(last()?.args)}`,
  );
}

test('a text pasted with half a surrogate pair is stored with U+FFFD, found again, and every call is answered', async () => {
  const { page, host, requests, problems } = await world.session();
  await createStoreOnHost(host);
  await page.goto(world.origin);
  await heading(page, 'Patients').waitFor();

  // Each shape in a patient's name and in a note of a new consultation.
  for (const shape of shapes) {
    const lastName = `Mar${stored(shape)}tin`;
    await page.getByRole('button', { name: 'Nouveau patient' }).click();
    await heading(page, 'Nouveau patient').waitFor();
    const identity = card(page, 'Identité');
    await identity.getByLabel('Prénom', { exact: true }).fill(shape.first);
    await paste(identity.getByLabel('Nom', { exact: true }), ['Mar', shape.units, 'tin']);
    await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
    await heading(page, `${shape.first} ${lastName}`).waitFor();
    const [patient] = await hostOk(host, 'patient_list', { query: shape.first, recent: false });
    assert.equal(patient.last_name, lastName, shape.what);

    await page.getByRole('button', { name: 'Nouvelle consultation' }).click();
    await heading(page, 'Consultation').waitFor();
    const [consultation] = await hostOk(host, 'consultation_list', { patientId: patient.id });
    await paste(page.getByLabel('Bilan clinique', { exact: true }), ['Douleur ', shape.units, ' lombaire']);
    const note = `Douleur ${stored(shape)} lombaire`;
    const noteOf = async () => (await hostOk(host, 'consultation_get', { id: consultation.id })).clinical_assessment;
    await until(page, async () => (await noteOf()) === note, async () => `${shape.what}: the note stored is ${JSON.stringify(await noteOf())}`);
    await openMenu(page, 'Patients');
    await heading(page, 'Patients').waitFor();
  }

  // The patient list's search, written the same way, whole and cut at its
  // 200th character: of the three files, it shows its own alone.
  const search = page.getByRole('searchbox', { name: 'Rechercher un patient' });
  const rows = page.getByRole('button', { name: /^Mar\ufffd+tin / });
  for (const shape of shapes)
    for (const at200th of [false, true]) {
      const from = requests.length;
      await paste(search, [shape.units, `tin ${shape.first}`], { at200th });
      const own = new RegExp(`Mar${stored(shape)}tin ${shape.first}`);
      await searched(page, requests, from, 'patient_list', async () => (await rows.count()) === 1 && own.test(await rows.textContent()));
    }

  // A contact of each shape, then the address book's search.
  await openMenu(page, 'Carnet');
  await heading(page, "Carnet d'adresses").waitFor();
  for (const shape of shapes) {
    await page.getByRole('button', { name: 'Nouveau contact' }).click();
    await paste(page.getByLabel(/^Nom( \*)?$/), ['Dr ', shape.units, ` ${shape.first}`]);
    await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
    await page.getByRole('button', { name: 'Nouveau contact' }).waitFor();
  }
  const names = shapes.map((shape) => `Dr ${stored(shape)} ${shape.first}`);
  assert.deepEqual((await hostOk(host, 'contact_list', { search: null })).map((c) => c.name).sort(), [...names].sort());
  const book = page.getByRole('searchbox', { name: 'Rechercher un contact' });
  const contacts = page.getByText(/^Dr \ufffd+ /);
  for (const [i, shape] of shapes.entries())
    for (const at200th of [false, true]) {
      const from = requests.length;
      await paste(book, ['dr ', shape.units, ` ${shape.first}`], { at200th });
      await searched(page, requests, from, 'contact_list', async () => (await contacts.count()) === 1 && (await contacts.textContent()).trim() === names[i]);
    }

  // Every text the page sent was well-formed (JSON.stringify writes a half
  // pair as an escape, and only a half), and every call had its answer.
  assert.deepEqual(requests.filter((r) => /\\ud[89a-f]/i.test(JSON.stringify(r.args))).map((r) => r.cmd), []);
  assert.deepEqual(requests.filter((r) => r.answered === null).map((r) => r.cmd), []);
  noProblems(problems);
});
