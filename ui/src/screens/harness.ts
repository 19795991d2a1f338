// A stand-in for the native channel and small helpers to drive a screen
// drawn in happy-dom, for the screens' own tests.
import { render, type ComponentChild } from 'preact';
import { act } from 'preact/test-utils';
import { vi } from 'vitest';

export type Reply = { ok: unknown } | { err: unknown };
export type Answer = (args: Record<string, unknown>) => Reply | Promise<Reply>;

export interface Harness {
  host: HTMLElement;
  answers: Record<string, Answer>;
  sent: Array<{ cmd: string; args: Record<string, unknown> }>;
}

export const failure = (message: string, code = 'invalid'): Reply => ({ err: { code, message, retryAfterSecs: null } });

/** Installs the channel and a host element; every command without an answer fails as not available. */
export function setUp(): Harness {
  vi.useFakeTimers();
  localStorage.clear();
  const h: Harness = { host: document.createElement('div'), answers: {}, sent: [] };
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      zuvi: {
        postMessage: async (text: string) => {
          const { cmd, args } = JSON.parse(text);
          h.sent.push({ cmd, args });
          const reply = h.answers[cmd]
            ? await h.answers[cmd](args)
            : failure(`La commande ${cmd} n'est pas encore disponible dans cette version.`, 'internal');
          return JSON.stringify(reply);
        },
      },
    },
  };
  document.body.append(h.host);
  return h;
}

export function tearDown(h: Harness) {
  act(() => render(null, h.host));
  h.host.remove();
  vi.useRealTimers();
  vi.unstubAllGlobals();
}

/**
 * Stands in for IntersectionObserver, which happy-dom never reports:
 * `scrollNear` tells every watched element that it came near the window, as
 * scrolling down to it would; `watched` counts the elements watched.
 */
export function fakeIntersections() {
  const watching = new Set<{ report: IntersectionObserverCallback; target: Element }>();
  class Observer {
    private mine: Array<{ report: IntersectionObserverCallback; target: Element }> = [];
    constructor(private readonly report: IntersectionObserverCallback) {}
    observe(target: Element) {
      const entry = { report: this.report, target };
      this.mine.push(entry);
      watching.add(entry);
    }
    disconnect() {
      for (const entry of this.mine) watching.delete(entry);
      this.mine = [];
    }
    unobserve() {}
    takeRecords() {
      return [];
    }
  }
  vi.stubGlobal('IntersectionObserver', Observer);
  return {
    watched: () => watching.size,
    async scrollNear() {
      act(() => {
        for (const { report, target } of [...watching]) {
          report([{ isIntersecting: true, target } as unknown as IntersectionObserverEntry], {} as IntersectionObserver);
        }
      });
      await settle();
    },
  };
}

export async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

export async function show(h: Harness, node: ComponentChild) {
  act(() => render(node, h.host));
  await settle();
}

/** The control labelled `label` (a label element's text, without a required star). */
export function control<T extends HTMLElement = HTMLInputElement>(h: Harness, label: string): T {
  const found = [...h.host.querySelectorAll('label')].find((l) => l.textContent?.replace(/ \*$/, '').trim() === label);
  if (!found) throw new Error(`no field ${label}`);
  const el = found.htmlFor ? h.host.querySelector(`#${CSS.escape(found.htmlFor)}`) : found.querySelector('input,select,textarea');
  if (!el) throw new Error(`no control for ${label}`);
  return el as T;
}

export async function type(h: Harness, label: string, value: string) {
  const el = control<HTMLInputElement | HTMLTextAreaElement>(h, label);
  act(() => {
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

export function button(h: Harness, name: string): HTMLButtonElement {
  const found = [...h.host.querySelectorAll('button')].find((b) => b.textContent?.trim() === name);
  if (!found) throw new Error(`no button ${name}`);
  return found;
}

export function hasButton(h: Harness, name: string): boolean {
  return [...h.host.querySelectorAll('button')].some((b) => b.textContent?.trim() === name);
}

export async function click(h: Harness, name: string) {
  act(() => {
    button(h, name).click();
  });
  await settle();
}

export const alertText = (h: Harness) => h.host.querySelector('[role=alert]')?.textContent ?? null;
export const sentOf = (h: Harness, cmd: string) => h.sent.filter((s) => s.cmd === cmd);
