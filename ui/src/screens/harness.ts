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
  // No frames here: what waits for the next one runs once the present task is done.
  const frames = new Map<number, FrameRequestCallback>();
  let frameIds = 0;
  vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => {
    const id = ++frameIds;
    frames.set(id, f);
    queueMicrotask(() => frames.get(id) && (frames.delete(id), f(performance.now())));
    return id;
  });
  vi.stubGlobal('cancelAnimationFrame', (id: number) => frames.delete(id));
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
  vi.restoreAllMocks();
}

/**
 * Stands in for the layout happy-dom does not do: each list's rows are
 * `rowHeight` high, one under the other from `listTop` of the document (after
 * the list's padding; `heightOf` gives each its own), in a window `viewHeight` high. `scrollTo` moves the
 * view and reports the scroll as a browser does; `rowAt` is where the row at
 * a place (from 1) lies in the document.
 */
export function fakeLayout({ rowHeight = 50, listTop = 200, viewHeight = 800, heightOf = (_row: Element): number => rowHeight } = {}) {
  let scrollY = 0;
  vi.stubGlobal('innerHeight', viewHeight);
  const padding = (el: HTMLElement, side: 'paddingTop' | 'paddingBottom') => parseFloat(el.style[side]) || 0;
  const box = (top: number, height: number) => ({ top, bottom: top + height, height, left: 0, right: 0, width: 0, x: 0, y: top, toJSON: () => ({}) }) as DOMRect;
  // A row's top margin (a row drawn apart from the others) moves it and those after it down.
  const margin = (el: Element) => parseFloat((el as HTMLElement).style.marginTop) || 0;
  const above = (list: Element, upTo: number) => [...list.children].slice(0, upTo).reduce((y, row) => y + margin(row) + heightOf(row), 0);
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    if (this instanceof HTMLUListElement) {
      return box(listTop - scrollY, padding(this, 'paddingTop') + above(this, this.children.length) + padding(this, 'paddingBottom'));
    }
    const list = this.parentElement;
    if (this instanceof HTMLLIElement && list instanceof HTMLUListElement) {
      const k = [...list.children].indexOf(this);
      return box(listTop - scrollY + padding(list, 'paddingTop') + above(list, k) + margin(this), heightOf(this));
    }
    return box(0, 0);
  });
  const scrolled = () => act(() => void document.dispatchEvent(new Event('scroll')));
  vi.spyOn(window, 'scrollBy').mockImplementation(((x: number | ScrollToOptions, y?: number) => {
    scrollY += typeof x === 'number' ? (y ?? 0) : (x.top ?? 0);
    scrolled();
  }) as typeof window.scrollBy);
  return {
    rowAt: (place: number) => listTop + (place - 1) * rowHeight,
    /** How far the document is scrolled. */
    scrolled: () => scrollY,
    async scrollTo(y: number) {
      scrollY = y;
      scrolled();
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

/** Gives `file` to the file field labelled `label`, as its chooser would: to the input its button opens. */
export async function chooseFileIn(h: Harness, label: string, file: File) {
  const input = h.host.querySelector<HTMLInputElement>(`#${CSS.escape(control(h, label).dataset.fileInput ?? '')}`);
  if (!input) throw new Error(`no file input behind ${label}`);
  Object.defineProperty(input, 'files', { value: [file], configurable: true });
  act(() => {
    input.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await settle();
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
