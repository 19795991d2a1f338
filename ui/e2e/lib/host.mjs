// A real zuvi-host process on its own data folder, spoken to line by line.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { hostBin } from './paths.mjs';

/**
 * The update servers of every host started without settings of its test's
 * own: a loopback port that counts the connections it is asked for and
 * closes each at once, so no test reaches beyond this machine and a test can
 * tell that the check came here.
 */
export const offlineUpdates = await (async () => {
  const probe = { connections: 0, file: '' };
  const server = createServer((socket) => {
    probe.connections += 1;
    socket.destroy();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  server.unref();
  const at = `127.0.0.1:${server.address().port}`;
  const dir = mkdtempSync(join(tmpdir(), 'zuvi-e2e-updates-'));
  process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
  probe.file = join(dir, 'update-offline.json');
  writeFileSync(probe.file, JSON.stringify({ endpoints: [`https://${at}/latest.json`], versionHosts: [at] }));
  return probe;
})();

export class Host {
  /**
   * @param {{ clock?: string, caFile?: string, updateConfig?: string, dataDir?: string, exchangePause?: string }}
   * [options] the starting local instant, YYYY-MM-DDTHH:MM:SS; certificates the host trusts besides the system's;
   * the update settings file (`offlineUpdates` when left out); a data folder of the caller's (kept at the end)
   * instead of a new one; the test pause point of the exchange commands (ZUVI_TEST_EXCHANGE_PAUSE)
   */
  constructor(options = {}) {
    this.root = mkdtempSync(join(tmpdir(), 'zuvi-e2e-'));
    this.dataDir = options.dataDir ?? join(this.root, 'data');
    const args = ['--data-dir', this.dataDir];
    if (options.clock) args.push('--clock', options.clock);
    if (options.caFile) args.push('--ca-file', options.caFile);
    args.push('--update-config', options.updateConfig ?? offlineUpdates.file);
    const env = { ...process.env };
    if (options.exchangePause) env.ZUVI_TEST_EXCHANGE_PAUSE = options.exchangePause;
    this.child = spawn(hostBin, args, { stdio: ['pipe', 'pipe', 'pipe'], env });
    this.nextId = 1;
    this.waiting = new Map();
    this.stderr = '';
    this.effects = [];
    /** Called with each event line {event, payload}, in order. */
    this.onEvent = () => undefined;
    this.child.stderr.on('data', (d) => (this.stderr += d));
    this.exited = new Promise((resolve) => this.child.on('exit', (code) => resolve(code)));
    this.child.on('exit', (code) => {
      for (const { reject } of this.waiting.values()) reject(new Error(`zuvi-host ended (${code}): ${this.stderr}`));
      this.waiting.clear();
    });
    createInterface({ input: this.child.stdout }).on('line', (line) => this.#onLine(line));
  }

  #onLine(line) {
    // A reply begins with its id; one awaited as text is handed on unread, without its id.
    const head = /^\{"id":(\d+),(?="(?:ok|err)":)/.exec(line);
    const raw = head && this.waiting.get(Number(head[1]));
    if (raw?.text) {
      this.waiting.delete(Number(head[1]));
      raw.resolve(`{${line.slice(head[0].length)}`);
      return;
    }
    let reply;
    try {
      reply = JSON.parse(line);
    } catch {
      return;
    }
    if (reply.id === undefined || reply.id === null) {
      if (reply.effect) this.effects.push(reply);
      if (reply.event) this.onEvent(reply);
      return;
    }
    const w = this.waiting.get(reply.id);
    if (!w) return;
    this.waiting.delete(reply.id);
    w.resolve(reply);
  }

  /** Sends one line; resolves with its reply, or with the reply's text without its id (`{"ok":…}`) when `text`. */
  #send(message, text = false) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject, text });
      this.child.stdin.write(`${JSON.stringify({ id, ...message })}\n`);
    });
  }

  /** Runs a command; resolves with the reply line ({ok} or {err}). */
  command(cmd, args = {}) {
    return this.#send({ cmd, args });
  }

  /**
   * What the page's message channel answers for one posted text: the envelope
   * text {"ok":VALUE} or {"err":ERROR}, as the desktop's script handler does.
   */
  async envelope(text) {
    const { cmd, args } = JSON.parse(text);
    // The reply's text as the host wrote it, without its id: the desktop too
    // hands the reply's text through as it stands.
    return this.#send({ cmd, args: args ?? {} }, true);
  }

  /** Moves the host's clock to a local instant, YYYY-MM-DDTHH:MM:SS. */
  async setClock(value) {
    const reply = await this.#send({ control: 'clock', value });
    if (!Object.hasOwn(reply, 'ok')) throw new Error(`clock refused: ${JSON.stringify(reply.err)}`);
  }

  async close() {
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 10_000);
    await this.exited;
    clearTimeout(timer);
    rmSync(this.root, { recursive: true, force: true });
  }
}
