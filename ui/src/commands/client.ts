// The one road from the page to the native side: a named command with one JSON
// object of arguments, posted on the web view's "zuvi" message channel. The
// native side answers the JSON text of {"ok": value} or {"err": error}.
import { commandNames, type CommandArgs, type CommandName } from './catalogue.gen';

const unexpected = 'Erreur inattendue.';
// A plain text from the native side says the request itself could not be
// read (an unknown command, arguments of the wrong kind), and one from the
// web view that the channel failed: English words for developers, kept out
// of the page.
const unreadable = "Erreur inattendue : la demande n'a pas abouti.";

/** A failed command as the screens see it: the native error reply or a local failure. */
export class CommandError extends Error {
  readonly code: string;
  /** Seconds to wait, only with code "locked_out"; null otherwise or when unknown. */
  readonly retryAfterSecs: number | null;

  constructor(code: string, message: string, retryAfterSecs: number | null = null) {
    super(message);
    this.name = 'CommandError';
    this.code = code;
    this.retryAfterSecs = retryAfterSecs;
  }
}

/**
 * Makes a CommandError of any failure: a coded object (both `code` and
 * `message` texts) keeps its code and message; a text becomes code "internal"
 * with a French text of its own, the text going to the console; anything
 * else is "internal" / "Erreur inattendue.".
 */
export function toCommandError(failure: unknown): CommandError {
  if (failure instanceof CommandError) return failure;
  if (typeof failure === 'string') {
    console.error('zuvi:', failure);
    return new CommandError('internal', unreadable);
  }
  if (typeof failure === 'object' && failure !== null) {
    const f = failure as { code?: unknown; message?: unknown; retryAfterSecs?: unknown };
    if (typeof f.code === 'string' && typeof f.message === 'string') {
      const retry = typeof f.retryAfterSecs === 'number' && Number.isFinite(f.retryAfterSecs) ? f.retryAfterSecs : null;
      return new CommandError(f.code, f.message, retry);
    }
  }
  return new CommandError('internal', unexpected);
}

const knownNames: ReadonlySet<string> = new Set(commandNames);

export function isCommandName(name: string): name is CommandName {
  return knownNames.has(name);
}

interface ZuviChannel {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { zuvi?: ZuviChannel } };
    /** The reply to vault_status, asked by the boot script before this script ran. */
    zuviFirstStatus?: Promise<unknown>;
  }
}

function channel(): ZuviChannel {
  const zuvi = globalThis.window?.webkit?.messageHandlers?.zuvi;
  if (!zuvi) throw new CommandError('internal', unexpected);
  return zuvi;
}

// Reads the native envelope; a reply that is not one is a fault of the bridge.
function settle(reply: unknown): unknown {
  let envelope: unknown = reply;
  if (typeof reply === 'string') {
    try {
      envelope = JSON.parse(reply);
    } catch {
      throw new CommandError('internal', unexpected);
    }
  }
  if (typeof envelope === 'object' && envelope !== null && !Array.isArray(envelope)) {
    if (Object.hasOwn(envelope, 'ok')) return (envelope as { ok: unknown }).ok;
    if (Object.hasOwn(envelope, 'err')) throw toCommandError((envelope as { err: unknown }).err);
  }
  throw new CommandError('internal', unexpected);
}

/** Reads a reply of the channel: its value, or a rejection with a CommandError. */
export function readReply(pending: Promise<unknown>): Promise<unknown> {
  return pending.then(settle, (failure: unknown) => {
    throw toCommandError(failure);
  });
}

// A text pasted with half a surrogate pair, or cut inside an emoji, would be
// written by JSON.stringify as an escape ("\ud83d") that is no character; each
// such half goes as U+FFFD, so the native side reads every text as sent.
function wellFormed(_key: string, value: unknown): unknown {
  return typeof value === 'string' && !value.isWellFormed() ? value.toWellFormed() : value;
}

type ArgsParam<N extends CommandName> =
  Record<string, never> extends CommandArgs[N] ? [args?: CommandArgs[N]] : [args: CommandArgs[N]];

/**
 * Invokes a native command by name with its argument object (empty when
 * omitted). Resolves with the command's JSON value; rejects with a
 * CommandError. Nothing is retried, cached or queued.
 */
export async function callCommand<N extends CommandName>(name: N, ...[args]: ArgsParam<N>): Promise<unknown> {
  if (!isCommandName(name)) throw new CommandError('internal', `Commande inconnue : ${String(name)}.`);
  let pending: Promise<unknown>;
  try {
    pending = channel().postMessage(JSON.stringify({ cmd: name, args: args ?? {} }, wellFormed));
  } catch (failure) {
    throw toCommandError(failure);
  }
  return readReply(pending);
}
