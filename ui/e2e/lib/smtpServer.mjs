// Real SMTP servers on loopback for the mail tests: the native tests' aiosmtpd
// fixture (its own throw-away certificate authority, one port per kind of
// server) run with the system Python. The host trusts the authority through
// its --ca-file option.
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { repoDir } from './paths.mjs';

const python = '/usr/bin/python3';
const script = join(repoDir, 'tests/support/smtp_server.py');

/**
 * Starts the servers. `ports` maps each kind ("starttls", "ssl", "badlogin",
 * …) to its port on 127.0.0.1; `received()` lists the messages accepted so
 * far, oldest first, each written before the server acknowledged it.
 */
export async function startSmtpServers() {
  const dir = mkdtempSync(join(tmpdir(), 'zuvi-smtp-'));
  const child = spawn(python, [script, dir], { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const ready = await new Promise((resolve, reject) => {
    child.on('exit', (code) => reject(new Error(`SMTP servers ended (${code}): ${stderr}`)));
    createInterface({ input: child.stdout }).once('line', (line) => resolve(JSON.parse(line)));
  });
  const inbox = join(dir, 'received');
  return {
    ports: ready.ports,
    caFile: ready.ca,
    /** The messages accepted by the port of that kind, or by every port. */
    received(kind) {
      return readdirSync(inbox)
        .filter((f) => f.endsWith('.json'))
        .sort()
        .map((f) => JSON.parse(readFileSync(join(inbox, f), 'utf8')))
        .filter((m) => kind === undefined || m.port === kind);
    },
    async close() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
      await exited;
      clearTimeout(timer);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
