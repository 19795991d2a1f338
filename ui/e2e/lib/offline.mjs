// Every browser the end-to-end tests and the page benchmark start is kept
// from the machine's network: they run in a network namespace of their own
// whose only interface is loopback, which holds the harness's servers and
// hosts as well, so whatever a browser asks for by itself goes nowhere.
import { spawnSync } from 'node:child_process';
import { networkInterfaces } from 'node:os';

/** Whether this process sees no network interface but loopback. */
export function loopbackOnly() {
  return Object.values(networkInterfaces()).every((addresses) => addresses.every((a) => a.internal));
}

/**
 * Runs this program again, with the same arguments, in a new network
 * namespace with loopback up (as root, or as root of a user namespace of its
 * own), unless it runs in one already; then ends with that run's status.
 */
export function rerunOffline(what) {
  if (loopbackOnly()) return;
  const asUser = process.getuid() === 0 ? [] : ['--map-root-user'];
  const lo = 'PATH="$PATH:/usr/sbin:/sbin" ip link set lo up && exec "$@"';
  const run = spawnSync(
    'unshare',
    [...asUser, '--net', '--', '/bin/sh', '-c', lo, 'sh', process.execPath, ...process.execArgv, ...process.argv.slice(1)],
    { stdio: 'inherit' },
  );
  if (run.error || run.status === null) {
    console.error(`${what}: no network namespace with loopback alone (unshare --net): ${run.error?.message ?? run.signal}`);
    process.exit(2);
  }
  process.exit(run.status);
}
