// Building elements. Text children become text nodes, so a value from data can never turn
// into markup; the only markup placed in the page is the catalogues' own (rich()).

export type Child = Node | string | number | null | undefined | false | readonly Child[];

type Listener = (event: Event) => void;
export interface Props {
  class?: string;
  on?: Partial<Record<keyof HTMLElementEventMap, Listener>>;
  [attribute: string]: unknown;
}

const PROPERTIES = new Set(['disabled', 'checked', 'required', 'value', 'hidden', 'open', 'type', 'maxLength', 'rows']);

export function h<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  props: Props | null = null,
  ...children: Child[]
): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  if (props) {
    for (const [name, value] of Object.entries(props)) {
      if (value === undefined || value === null || value === false) continue;
      if (name === 'class') el.className = String(value);
      else if (name === 'on') {
        for (const [event, listener] of Object.entries(value as Record<string, Listener>)) {
          el.addEventListener(event, listener);
        }
      } else if (PROPERTIES.has(name)) (el as unknown as Record<string, unknown>)[name] = value;
      else el.setAttribute(name, value === true ? '' : String(value));
    }
  }
  append(el, children);
  return el;
}

export function append(parent: Node, children: readonly Child[]): void {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (Array.isArray(child)) append(parent, child);
    else if (child instanceof Node) parent.appendChild(child);
    else parent.appendChild(document.createTextNode(String(child)));
  }
}

/// Markup from a catalogue (tHtml, whose values are already escaped) as nodes.
export function rich(html: string): DocumentFragment {
  const template = document.createElement('template');
  template.innerHTML = html;
  return template.content;
}

/// Replaces the contents of `el`.
export function setChildren(el: Element, ...children: Child[]): void {
  el.replaceChildren();
  append(el, children);
}

/// The first input, selector or text area below `root`.
export function firstField(root: ParentNode): HTMLElement | null {
  return root.querySelector<HTMLElement>('input, select, textarea');
}
