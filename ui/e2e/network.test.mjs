// No browser of the suite reaches beyond this machine: the harness's browser,
// followed through strace for one short visit (e2e/lib/visit.mjs), connects
// to nothing but loopback and local sockets, and sends nothing elsewhere.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { uiDir } from './lib/paths.mjs';

const loopback = (address) => /^(127\.|::1$|::ffff:127\.)/.test(address);

// Chromium's question to the kernel whether IPv6 is routed: a UDP socket
// connected to this address and never sent on. Nothing leaves the machine.
const routeProbe = { proto: 'UDPv6', address: '2001:4860:4860::8888', port: '443' };

/**
 * What a trace of `strace -f -yy -e trace=execve,connect,sendto,sendmsg,sendmmsg`
 * shows: whether Chromium ran, how many connections went to loopback, and
 * every connection or sending outside loopback and local sockets.
 */
export function readTrace(text) {
  let browser = false;
  let local = 0;
  const outside = [];
  for (const line of text.split('\n')) {
    if (/\bexecve\("[^"]*chrom/.test(line)) browser = true;
    // The descriptor as strace names it: "UDP:[inode]", "UDP:[local]" or "TCP:[local->peer]".
    const call = /\b(connect|sendto|sendmsg|sendmmsg)\(\d+<((?:->|[^>])*)>(.*)/.exec(line);
    if (!call) continue;
    const [, name, fd, rest] = call;
    const proto = fd.split(':')[0];
    if (/^(UNIX|NETLINK)/.test(proto) || /AF_UNIX|AF_UNSPEC|AF_NETLINK/.test(rest)) continue;
    const given = /inet_addr\("([^"]+)"\)|inet_pton\(AF_INET6, "([^"]+)"/.exec(rest);
    const ends = /^[A-Za-z0-9]+:\[\[?([0-9a-fA-F.:]+?)\]?:\d+(?:->\[?([0-9a-fA-F.:]+?)\]?:\d+)?\]$/.exec(fd);
    // Where it goes: the address given, else the peer; a datagram sent with
    // neither (its socket's connection under way) is judged by the socket's
    // own address, and one of a socket with no address at all is counted out.
    const address = given ? (given[1] ?? given[2]) : (ends?.[2] ?? (name === 'connect' ? undefined : ends?.[1]));
    if (address !== undefined && loopback(address)) {
      if (name === 'connect') local += 1;
      continue;
    }
    const port = /htons\((\d+)\)/.exec(rest)?.[1];
    const probe = name === 'connect' && proto === routeProbe.proto && address === routeProbe.address && port === routeProbe.port;
    if (!probe) outside.push(line.trim());
  }
  return { browser, local, outside };
}

test('the trace reader finds every way out and lets loopback and the route probe pass', () => {
  const lines = [
    ['a lookup sent to the name server', '9 connect(22<UDP:[574]>, {sa_family=AF_INET, sin_port=htons(53), sin_addr=inet_addr("10.255.255.53")}, 16) = 0', true],
    ['a lookup refused by the namespace', '9 connect(22<UDP:[574]>, {sa_family=AF_INET, sin_port=htons(53), sin_addr=inet_addr("10.1.1.1")}, 16) = -1 ENETUNREACH', true],
    ['DNS over HTTPS', '9 connect(31<TCPv6:[575]>, {sa_family=AF_INET6, sin6_port=htons(443), sin6_flowinfo=htonl(0), inet_pton(AF_INET6, "2001:4860:4860::8888", &sin6_addr), sin6_scope_id=0}, 28 <unfinished ...>', true],
    ['a datagram sent on a connected socket', '9 sendmmsg(22<UDP:[192.0.2.2:49497->10.255.255.53:53]>, [{msg_hdr={}}], 2, MSG_NOSIGNAL) = 2', true],
    ['a datagram sent on the route probe', '9 sendto(33<UDPv6:[[2001:db8::2]:5000->[2001:4860:4860::8888]:443]>, "x", 1, 0, NULL, 0) = 1', true],
    ['a datagram with its address', '9 sendto(7<UDP:[580]>, "x", 1, 0, {sa_family=AF_INET, sin_port=htons(53), sin_addr=inet_addr("8.8.8.8")}, 16) = 1', true],
    ['a datagram sent while its connection is under way', '9 sendto(31<UDP:[0.0.0.0:14771]>, "|.google", 28, 0, NULL, 0 <unfinished ...>', true],
    ['a datagram of a socket with no address', '9 sendmsg(31<UDP:[581]>, {msg_name=NULL, msg_namelen=0}, 0) = 28', true],
    ['the route probe', '9 connect(33<UDPv6:[576]>, {sa_family=AF_INET6, sin6_port=htons(443), sin6_flowinfo=htonl(0), inet_pton(AF_INET6, "2001:4860:4860::8888", &sin6_addr), sin6_scope_id=0}, 28) = 0', false],
    ['the page server', '9 connect(40<TCP:[577]>, {sa_family=AF_INET, sin_port=htons(40125), sin_addr=inet_addr("127.0.0.1")}, 16) = -1 EINPROGRESS', false],
    ['IPv6 loopback', '9 connect(41<TCPv6:[578]>, {sa_family=AF_INET6, sin6_port=htons(80), sin6_flowinfo=htonl(0), inet_pton(AF_INET6, "::1", &sin6_addr), sin6_scope_id=0}, 28) = 0', false],
    ['a local socket', '9 connect(5<UNIX:[579]>, {sa_family=AF_UNIX, sun_path="/run/dbus/system_bus_socket"}, 110) = 0', false],
    ['a message on a local stream', '9 sendmsg(35<UNIX-STREAM:[897792->897793]>, {msg_name=NULL, msg_namelen=0}, 0) = 80', false],
    ['a datagram to loopback', '9 sendto(7<UDP:[127.0.0.1:5->127.0.0.1:53]>, "x", 1, 0, NULL, 0) = 1', false],
  ];
  for (const [what, line, out] of lines) assert.equal(readTrace(line).outside.length, out ? 1 : 0, what);
  assert.ok(readTrace('9 execve("/usr/lib/chromium/chromium", ["chromium"], 0x0 /* 9 vars */) = 0').browser);
});

test("the harness's browser connects to nothing beyond loopback", () => {
  const dir = mkdtempSync(join(tmpdir(), 'zuvi-e2e-trace-'));
  try {
    const trace = join(dir, 'trace');
    const calls = 'trace=execve,connect,sendto,sendmsg,sendmmsg';
    const run = spawnSync('strace', ['-f', '-qq', '-yy', '-e', calls, '-o', trace, process.execPath, join(uiDir, 'e2e/lib/visit.mjs')], {
      encoding: 'utf8',
      timeout: 120_000,
    });
    assert.ifError(run.error);
    assert.equal(run.status, 0, `the visit failed:\n${run.stderr}`);
    const seen = readTrace(readFileSync(trace, 'utf8'));
    assert.ok(seen.browser, 'no Chromium ran under the trace');
    assert.ok(seen.local > 0, 'no connection to the page server was seen');
    assert.deepEqual(seen.outside, []);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
